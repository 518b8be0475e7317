import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { installFakeIpc, removeFakeIpc } from "../../test-support/ipc";
import { ContextsPage } from "./ContextsPage";
import { resetContextsStoreForTests } from "./contexts";

beforeEach(resetContextsStoreForTests);
afterEach(() => {
  cleanup();
  removeFakeIpc();
});

const stored = [
  { id: "old", title: "Старый", body: "старое", updatedAt: 1 },
  { id: "new", title: "Свежий", body: "свежее", updatedAt: 5 },
];

describe("contexts page", () => {
  it("opens the newest preset, saves edits and marks them saved", async () => {
    const ipc = installFakeIpc({ files: { "contexts.json": { contexts: stored } } });
    render(<ContextsPage />);
    await waitFor(() => expect((screen.getByLabelText("Вводные для AI") as HTMLTextAreaElement).value).toBe("свежее"));
    expect(screen.getByText("Редактирование контекста")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Вводные для AI"), { target: { value: "  обновлено  " } });
    fireEvent.click(screen.getByRole("button", { name: "Сохранить" }));
    await screen.findByText("Сохранено");
    const saved = (ipc.files["contexts.json"].contexts as { id: string; body: string }[]).find((c) => c.id === "new")!;
    expect(saved.body).toBe("обновлено");
  });

  it("shows a failed write in Russian, keeps the change and writes it on retry", async () => {
    const ipc = installFakeIpc({
      files: { "contexts.json": { contexts: stored } },
      answers: { "plugin:store|save": { __error: "нет места на диске" } },
    });
    render(<ContextsPage />);
    await screen.findByText("Свежий");
    fireEvent.click(screen.getByRole("button", { name: "Новый" }));
    fireEvent.change(screen.getByLabelText("Вводные для AI"), { target: { value: "Третий контекст" } });
    fireEvent.click(screen.getByRole("button", { name: "Создать контекст" }));
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain("Не удалось сохранить контексты: нет места на диске");
    expect(screen.queryByText("Сохранено")).toBeNull();
    // The new preset stays on screen, at the top.
    expect(screen.getAllByText("Третий контекст").length).toBeGreaterThan(0);
    ipc.answer("plugin:store|save", null);
    fireEvent.click(screen.getByRole("button", { name: "Повторить" }));
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
    expect((ipc.files["contexts.json"].contexts as unknown[]).length).toBe(3);
  });

  it.each([
    ["the edited preset: the form empties", "Свежий", "Новый контекст", ""],
    ["another preset: the form stays", "Старый", "Редактирование контекста", "свежее"],
  ])("deleting %s", async (_n, title, heading, body) => {
    const ipc = installFakeIpc({ files: { "contexts.json": { contexts: stored } } });
    render(<ContextsPage />);
    await screen.findByText("Свежий");
    await waitFor(() => expect((screen.getByLabelText("Вводные для AI") as HTMLTextAreaElement).value).toBe("свежее"));
    fireEvent.click(screen.getByRole("button", { name: `Удалить «${title}»` }));
    expect(screen.getByText(heading)).toBeTruthy();
    expect((screen.getByLabelText("Вводные для AI") as HTMLTextAreaElement).value).toBe(body);
    await waitFor(() => expect((ipc.files["contexts.json"].contexts as unknown[]).length).toBe(1));
  });

  it("shows the empty text and a disabled create button for a blank body", async () => {
    installFakeIpc({ files: { "contexts.json": {} } });
    render(<ContextsPage />);
    await screen.findByText(/Пока нет сохранённых контекстов/);
    fireEvent.change(screen.getByLabelText("Вводные для AI"), { target: { value: "   " } });
    expect((screen.getByRole("button", { name: "Создать контекст" }) as HTMLButtonElement).disabled).toBe(true);
  });
});
