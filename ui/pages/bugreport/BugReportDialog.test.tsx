import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { defaultSettings, type Settings } from "../../assistant/settings";
import { installFakeIpc, removeFakeIpc } from "../../test-support/ipc";
import { BugReportDialog } from "./BugReportDialog";

afterEach(() => {
  cleanup();
  removeFakeIpc();
});

const settings = (over: Partial<Settings> = {}): Settings => ({ ...defaultSettings(), coachName: "Аня", installId: "abcdef0123", ...over });
const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));

function renderDialog(s: Settings, onSaveName = vi.fn()) {
  const props = { open: true, settings: s, lastError: null, onClose: vi.fn(), onSaveName };
  const view = render(<BugReportDialog {...props} />);
  return { ...view, props, rerenderWith: (next: Partial<typeof props>) => view.rerender(<BugReportDialog {...props} {...next} />) };
}

describe("BugReportDialog", () => {
  it("keeps what was typed when the name a failed send stored arrives in the settings", async () => {
    installFakeIpc({ answers: { "plugin:app|version": "2.6.1", send_bug_report: { __error: "Сервер не принял отчёт (HTTP 500). " } } });
    const onSaveName = vi.fn();
    const d = renderDialog(settings(), onSaveName);
    fireEvent.change(screen.getByLabelText("Ваше имя"), { target: { value: "Олег" } });
    fireEvent.change(screen.getByLabelText("Что пошло не так?"), { target: { value: "Не стартует" } });
    fireEvent.click(screen.getByRole("button", { name: "Отправить" }));
    await flush();
    expect(onSaveName).toHaveBeenCalledWith("Олег");
    expect(screen.getByRole("alert").textContent).toBe("Сервер не принял отчёт (HTTP 500). ");
    d.rerenderWith({ settings: settings({ coachName: "Олег" }) });
    await flush();
    expect((screen.getByLabelText("Что пошло не так?") as HTMLTextAreaElement).value).toBe("Не стартует");
    expect(screen.getByRole("alert")).toBeTruthy();
  });

  it("takes a name changed elsewhere while open, and starts afresh on every opening", async () => {
    installFakeIpc({ answers: { "plugin:app|version": "2.6.1" } });
    const d = renderDialog(settings());
    fireEvent.change(screen.getByLabelText("Что пошло не так?"), { target: { value: "текст" } });
    d.rerenderWith({ settings: settings({ coachName: "Вера" }) });
    await flush();
    expect((screen.getByLabelText("Ваше имя") as HTMLInputElement).value).toBe("Вера");
    expect((screen.getByLabelText("Что пошло не так?") as HTMLTextAreaElement).value).toBe("");
    fireEvent.change(screen.getByLabelText("Что пошло не так?"), { target: { value: "снова" } });
    d.rerenderWith({ open: false, settings: settings({ coachName: "Вера" }) });
    expect(screen.queryByRole("dialog")).toBeNull();
    d.rerenderWith({ open: true, settings: settings({ coachName: "Вера" }) });
    await flush();
    expect((screen.getByLabelText("Что пошло не так?") as HTMLTextAreaElement).value).toBe("");
    expect(document.activeElement).toBe(screen.getByLabelText("Что пошло не так?"));
  });
});
