import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { defaultSettings } from "../../assistant/settings";
import { installFakeIpc, removeFakeIpc } from "../../test-support/ipc";
import { sessionApiWith } from "../../test-support/sessionApi";
import type { SessionValue } from "../session";

const session = vi.hoisted(() => ({ value: null as unknown as SessionValue }));
vi.mock("../session", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../session")>()),
  useSession: () => session.value,
}));

// The frame is under test here; the session page has tests of its own.
vi.mock("../session/SessionPage", () => ({ SessionPage: () => <section data-testid="session-page" /> }));

const { ControlPanelApp } = await import("./ControlPanelApp");

function sessionWith(over: Partial<SessionValue>): SessionValue {
  return sessionApiWith({ settings: { ...defaultSettings(), onboardingSeen: true, autoUpdate: false }, ...over });
}

beforeEach(() => {
  session.value = sessionWith({});
});
afterEach(() => {
  cleanup();
  removeFakeIpc();
});

describe("banners", () => {
  it("show the error over the notice; dismissing it reveals the notice", () => {
    const dismiss = vi.fn(() => {
      session.value = { ...session.value, error: null };
    });
    session.value = sessionWith({ error: "Запись не началась: нет звука", notice: "Сессия сохранена", dismissError: dismiss });
    const { rerender } = render(<ControlPanelApp />);
    expect(screen.getByRole("alert").textContent).toBe("Запись не началась: нет звука");
    expect(screen.queryByText("Сессия сохранена")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Закрыть" }));
    expect(dismiss).toHaveBeenCalledOnce();
    rerender(<ControlPanelApp />);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByRole("status").textContent).toBe("Сессия сохранена");
  });

  it("show the loading text until the settings are ready", () => {
    session.value = sessionWith({ ready: false });
    render(<ControlPanelApp />);
    expect(screen.getByText("Загрузка…")).toBeTruthy();
    expect(screen.getByTestId("page-main").dataset.ready).toBeUndefined();
  });
});

describe("navigation", () => {
  it("marks the current page and remounts a page when it is shown again", async () => {
    installFakeIpc({ files: { "contexts.json": {} } });
    render(<ControlPanelApp />);
    const nav = screen.getByRole("navigation");
    expect([...nav.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["Сессия", "Контексты", "Заметки", "История", "Настройки"]);
    expect(screen.getByRole("button", { name: "Сессия" }).getAttribute("aria-current")).toBe("page");
    fireEvent.click(screen.getByRole("button", { name: "Контексты" }));
    expect(screen.getByRole("button", { name: "Контексты" }).getAttribute("aria-current")).toBe("page");
    fireEvent.change(await screen.findByLabelText("Название"), { target: { value: "черновик" } });
    fireEvent.click(screen.getByRole("button", { name: "Сессия" }));
    fireEvent.click(screen.getByRole("button", { name: "Контексты" }));
    expect(((await screen.findByLabelText("Название")) as HTMLInputElement).value).toBe("");
  });
});

describe("automatic update check", () => {
  it.each([
    [false, 0],
    [true, 1],
  ])("with autoUpdate %s runs %d checks", async (autoUpdate, checks) => {
    const ipc = installFakeIpc({ answers: { "plugin:updater|check": null, "plugin:app|version": "2.6.1" } });
    session.value = sessionWith({ settings: { ...defaultSettings(), onboardingSeen: true, autoUpdate } });
    const { rerender } = render(<ControlPanelApp />);
    await screen.findByText("v2.6.1");
    rerender(<ControlPanelApp />);
    await waitFor(() => expect(ipc.calls.filter((c) => c.cmd === "plugin:updater|check")).toHaveLength(checks));
    // A later change of the setting starts no second check.
    session.value = sessionWith({ settings: { ...defaultSettings(), onboardingSeen: true, autoUpdate: !autoUpdate } });
    await act(async () => rerender(<ControlPanelApp />));
    await act(async () => rerender(<ControlPanelApp />));
    expect(ipc.calls.filter((c) => c.cmd === "plugin:updater|check")).toHaveLength(1);
  });
});
