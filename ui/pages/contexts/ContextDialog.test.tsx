import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { installFakeIpc, removeFakeIpc } from "../../test-support/ipc";
import { ContextDialog, startLabel } from "./ContextDialog";
import { resetContextsStoreForTests } from "./contexts";

beforeEach(resetContextsStoreForTests);
afterEach(() => {
  cleanup();
  removeFakeIpc();
});

const stored = [{ id: "a", title: "Фронтенд", body: "Проверить JS", updatedAt: 2 }];

describe("startLabel", () => {
  it.each([
    ["Продолжить", [], "", "Продолжить"],
    [undefined, ["Нет микрофона"], "текст", "Всё равно начать"],
    [undefined, [], "текст", "Начать сессию"],
    [undefined, [], "  \n ", "Начать без контекста"],
  ])("%s / %j / %j → %s", (action, warnings, body, label) => expect(startLabel(action, warnings, body)).toBe(label));
});

describe("context dialog", () => {
  it("starts with the edited text whether or not it was saved, and leaves the preset alone", async () => {
    const ipc = installFakeIpc({ files: { "contexts.json": { contexts: stored } } });
    const onStart = vi.fn();
    render(<ContextDialog open initialBody="черновик" onClose={() => {}} onStart={onStart} />);
    expect((screen.getByLabelText("Вводные для AI") as HTMLTextAreaElement).value).toBe("черновик");
    fireEvent.click(await screen.findByText("Фронтенд"));
    fireEvent.change(screen.getByLabelText("Вводные для AI"), { target: { value: "  Проверить JS и CSS  " } });
    fireEvent.click(screen.getByRole("button", { name: "Начать сессию" }));
    expect(onStart).toHaveBeenCalledWith("Проверить JS и CSS");
    expect(ipc.files["contexts.json"].contexts).toEqual(stored);
  });

  it("passes an empty context for a blank body and cannot save it", async () => {
    installFakeIpc({ files: { "contexts.json": {} } });
    const onStart = vi.fn();
    render(<ContextDialog open onClose={() => {}} onStart={onStart} />);
    await screen.findByText("Сохранённых контекстов пока нет");
    expect((screen.getByRole("button", { name: "Сохранить в список" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Начать без контекста" }));
    expect(onStart).toHaveBeenCalledWith("");
  });

  it("saves a new preset to the list and shows warnings above the buttons", async () => {
    const ipc = installFakeIpc({ files: { "contexts.json": { contexts: stored } } });
    render(<ContextDialog open warnings={["Нет звука системы", "Нет микрофона"]} onClose={() => {}} onStart={() => {}} />);
    expect(screen.getByTestId("context-warnings").textContent).toBe("Нет звука системыНет микрофона");
    // The save waits for the stored list, so a new preset never replaces it.
    fireEvent.change(screen.getByLabelText("Вводные для AI"), { target: { value: "x" } });
    expect((screen.getByRole("button", { name: "Сохранить в список" }) as HTMLButtonElement).disabled).toBe(true);
    await screen.findByText("Фронтенд");
    fireEvent.change(screen.getByLabelText("Вводные для AI"), { target: { value: "Системный дизайн" } });
    fireEvent.click(screen.getByRole("button", { name: "Сохранить в список" }));
    await screen.findByText("Сохранено");
    expect(screen.getByRole("button", { name: "Обновить пресет" })).toBeTruthy();
    await waitFor(() => expect((ipc.files["contexts.json"].contexts as unknown[]).length).toBe(2));
    expect(screen.getByRole("button", { name: "Всё равно начать" })).toBeTruthy();
  });

  it("renders nothing while closed", () => {
    render(<ContextDialog open={false} onClose={() => {}} onStart={() => {}} />);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
