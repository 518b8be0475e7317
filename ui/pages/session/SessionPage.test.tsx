import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { defaultSettings, type Settings } from "../../assistant/settings";
import type { SessionApi } from "../../session/SessionProvider";
import { installFakeIpc, removeFakeIpc } from "../../test-support/ipc";
import { sessionApiWith } from "../../test-support/sessionApi";
import { resetContextsStoreForTests } from "../contexts/contexts";
import { TEXT } from "./texts";

const session = vi.hoisted(() => ({ value: null as unknown as SessionApi }));
vi.mock("../session", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../session")>()),
  useSession: () => session.value,
}));

const { SessionPage } = await import("./SessionPage");

const settings = (over: Partial<Settings> = {}): Settings => ({ ...defaultSettings(), zenroApiKey: "sk-1", ...over });
const running = (over: Partial<SessionApi> = {}) => sessionApiWith({ status: "recording", settings: settings(), ...over });

beforeEach(() => {
  resetContextsStoreForTests();
  localStorage.clear();
  installFakeIpc({ files: { "contexts.json": {} }, answers: { is_notes_window_visible: false } });
  session.value = sessionApiWith({ settings: settings() });
});
afterEach(() => {
  cleanup();
  removeFakeIpc();
});

describe("control bar", () => {
  it.each<[string, Partial<SessionApi>, string[], string[]]>([
    ["idle", {}, ["Начать сессию"], ["Стоп", "Пауза", "Продолжить"]],
    ["recording", { status: "recording" }, ["Стоп", "Пауза"], ["Начать сессию", "Продолжить"]],
    ["paused", { status: "paused" }, ["Стоп", "Продолжить"], ["Начать сессию", "Пауза"]],
  ])("%s", (_n, over, present, absent) => {
    session.value = sessionApiWith({ settings: settings(), ...over });
    render(<SessionPage />);
    for (const name of present) expect(screen.getByRole("button", { name })).toBeTruthy();
    for (const name of absent) expect(screen.queryByRole("button", { name })).toBeNull();
  });

  it.each<[Settings["recordingMode"], boolean]>([
    ["vad", false],
    ["hotkey", true],
    ["instant", true],
  ])("the capture button in the %s mode: %s", (mode, shown) => {
    const triggerCapture = vi.fn();
    session.value = running({ settings: settings({ recordingMode: mode }), triggerCapture });
    render(<SessionPage />);
    const button = screen.queryByRole("button", { name: "Захватить" });
    expect(button !== null).toBe(shown);
    if (button) {
      fireEvent.click(button);
      expect(triggerCapture).toHaveBeenCalledOnce();
    }
  });

  it.each<[string, Partial<SessionApi>, string, boolean]>([
    ["starting", { transitioning: "start" }, "Запускаю…", true],
    ["stopping", { status: "recording", transitioning: "stop" }, "Завершаю…", true],
  ])("%s shows its spinner text and disables the buttons", (_n, over, text, disabled) => {
    session.value = sessionApiWith({ settings: settings(), ...over });
    render(<SessionPage />);
    expect((screen.getByText(text).closest("button") as HTMLButtonElement).disabled).toBe(disabled);
    expect((screen.getByTestId("context-chip") as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("starting through the context dialog", () => {
  it("sets the context and starts when idle, with the key warning shown", async () => {
    const start = vi.fn(async () => {});
    const setCallContext = vi.fn();
    session.value = sessionApiWith({ settings: settings({ zenroApiKey: "" }), start, setCallContext });
    render(<SessionPage />);
    fireEvent.click(screen.getByRole("button", { name: "Начать сессию" }));
    const dialog = await screen.findByRole("dialog");
    expect(dialog.textContent).toContain("Не подключён ключ Zenro AI");
    fireEvent.click(within(dialog).getByRole("button", { name: "Всё равно начать" }));
    expect(setCallContext).toHaveBeenCalledWith("");
    expect(start).toHaveBeenCalledOnce();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("only applies the context while a session runs", async () => {
    const start = vi.fn(async () => {});
    const setCallContext = vi.fn();
    session.value = running({ settings: settings({ zenroApiKey: "" }), callContext: "Собес\nв банк", start, setCallContext });
    render(<SessionPage />);
    const chip = screen.getByTestId("context-chip");
    expect(chip.textContent).toBe("Собес в банк");
    fireEvent.click(chip);
    const dialog = await screen.findByRole("dialog");
    expect(dialog.textContent).not.toContain("Zenro");
    expect((within(dialog).getByLabelText("Вводные для AI") as HTMLTextAreaElement).value).toBe("Собес\nв банк");
    fireEvent.click(within(dialog).getByRole("button", { name: "Применить контекст" }));
    expect(setCallContext).toHaveBeenCalledWith("Собес\nв банк");
    expect(start).not.toHaveBeenCalled();
  });
});

describe("asking", () => {
  it.each<[string, string, string[], string[] | null]>([
    ["a question is sent trimmed", "  Что такое замыкание?  ", [], ["Что такое замыкание?"]],
    ["a blank box sends nothing", "   ", [], null],
    ["screenshots go alone with an empty text", "", ["data:image/png;base64,AA=="], [""]],
  ])("%s", (_n, typed, snips, sent) => {
    const submitAsk = vi.fn(async (_text: string) => {});
    session.value = running({ pendingSnips: snips, submitAsk });
    render(<SessionPage />);
    const box = screen.getByPlaceholderText("Вопрос ассистенту…") as HTMLInputElement;
    fireEvent.change(box, { target: { value: typed } });
    fireEvent.keyDown(box, { key: "Enter" });
    expect(submitAsk.mock.calls.map((c) => c[0])).toEqual(sent ?? []);
    if (sent) expect(box.value).toBe("");
  });

  it("Shift+Enter does not send", () => {
    const submitAsk = vi.fn(async () => {});
    session.value = running({ submitAsk });
    render(<SessionPage />);
    const box = screen.getByPlaceholderText("Вопрос ассистенту…");
    fireEvent.change(box, { target: { value: "вопрос" } });
    fireEvent.keyDown(box, { key: "Enter", shiftKey: true });
    expect(submitAsk).not.toHaveBeenCalled();
  });

  it.each<[number, boolean, string]>([
    [3, false, "Выделить область экрана и прикрепить к следующему вопросу (до 4)"],
    [4, true, "Максимум 4 скриншота на один вопрос"],
  ])("with %d screenshots the screenshot button is disabled: %s", (count, disabled, tip) => {
    session.value = running({ pendingSnips: Array.from({ length: count }, () => "data:image/png;base64,AA==") });
    render(<SessionPage />);
    expect(screen.getByText(`${count}/4 · добавьте вопрос`)).toBeTruthy();
    expect((screen.getByRole("button", { name: "Скрин" }) as HTMLButtonElement).disabled).toBe(disabled);
    expect(screen.getByTestId("snip-button").getAttribute("title")).toBe(tip);
  });
});

describe("speaker renaming", () => {
  const transcript = [
    { id: "t1", at: "00:00:05", speaker: "student" as const, voice: 2, text: "Расскажите о себе." },
    { id: "t2", at: "00:00:09", speaker: "coach" as const, text: "Я фронтенд-разработчик." },
    { id: "t3", at: "00:00:15", speaker: "student" as const, text: "Хорошо." },
  ];

  it("labels each side", () => {
    session.value = running({ transcript, speakerNames: {} });
    render(<SessionPage />);
    const lines = screen.getAllByTestId("transcript-line").map((l) => l.firstElementChild!.textContent);
    expect(lines).toEqual(["Спикер 2 · 00:00:05", "Вы · 00:00:09", "Собеседник · 00:00:15"]);
  });

  it.each<[string, (input: HTMLElement) => void, [number, string][]]>([
    ["Enter saves once", (i) => fireEvent.keyDown(i, { key: "Enter" }), [[2, "Анна"]]],
    ["leaving saves", (i) => fireEvent.blur(i), [[2, "Анна"]]],
    ["Escape drops the change", (i) => fireEvent.keyDown(i, { key: "Escape" }), []],
  ])("%s", async (_n, end, calls) => {
    const renameSpeaker = vi.fn();
    session.value = running({ transcript, speakerNames: { "2": "Аня" }, renameSpeaker });
    render(<SessionPage />);
    fireEvent.click(screen.getByRole("button", { name: "Аня" }));
    const input = screen.getByPlaceholderText("Спикер 2") as HTMLInputElement;
    expect(input.value).toBe("Аня");
    expect(document.activeElement).toBe(input);
    fireEvent.change(input, { target: { value: "Анна" } });
    await act(async () => end(input));
    expect(renameSpeaker.mock.calls).toEqual(calls);
    expect(screen.queryByPlaceholderText("Спикер 2")).toBeNull();
  });
});

describe("pane sizes", () => {
  it.each<[string, Record<string, string>, string, string, boolean]>([
    ["defaults", {}, "60%", "26%", false],
    ["stored values, one beyond the drag bounds", { "ui:session-split": "90", "ui:session-notes": "40.5" }, "90%", "40.5%", false],
    ["unusable stored values", { "ui:session-split": "abc", "ui:session-notes": "-3" }, "60%", "26%", false],
    ["collapsed", { "ui:session-transcript-collapsed": "1", "ui:session-notes": "30" }, "", "30%", true],
  ])("%s", (_n, stored, width, height, collapsed) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    render(<SessionPage />);
    if (collapsed) {
      expect(screen.queryByTestId("transcript")).toBeNull();
      expect(screen.queryByTestId("split-vertical")).toBeNull();
      expect(screen.getByTestId("transcript-collapsed").textContent).toContain("Транскрипт");
    } else {
      expect(screen.getByTestId("transcript").style.width).toBe(width);
    }
    expect(screen.getByTestId("notes-pane").style.height).toBe(height);
  });

  it("collapsing and expanding is stored", () => {
    render(<SessionPage />);
    fireEvent.click(screen.getByTitle("Свернуть транскрипт — останутся лента AI и заметки"));
    expect(localStorage.getItem("ui:session-transcript-collapsed")).toBe("1");
    fireEvent.click(screen.getByTitle("Развернуть транскрипт"));
    expect(localStorage.getItem("ui:session-transcript-collapsed")).toBe("0");
  });
});

describe("notes window button", () => {
  it.each<[string, unknown, boolean]>([
    ["shown", true, true],
    ["hidden", false, false],
    ["the question fails", { __error: "нет окна" }, false],
  ])("asks on mount: %s", async (_n, answer, pressed) => {
    installFakeIpc({ files: { "contexts.json": {} }, answers: { is_notes_window_visible: answer } });
    render(<SessionPage />);
    const button = screen.getByRole("button", { name: "Заметки" });
    await waitFor(() => expect(window.__fakeIpc!.commands()).toContain("is_notes_window_visible"));
    await waitFor(() => expect(button.getAttribute("aria-pressed")).toBe(String(pressed)));
  });

  it("takes the toggle's answer as the new state", async () => {
    const ipc = installFakeIpc({ files: { "contexts.json": {} }, answers: { is_notes_window_visible: false, toggle_notes_window: true } });
    render(<SessionPage />);
    const button = screen.getByRole("button", { name: "Заметки" });
    fireEvent.click(button);
    await waitFor(() => expect(button.getAttribute("aria-pressed")).toBe("true"));
    expect(ipc.commands()).toContain("toggle_notes_window");
  });
});

describe("saved banner and diagnostics", () => {
  it("names the recording and the report while idle", () => {
    const revealSaved = vi.fn();
    session.value = sessionApiWith({
      settings: settings(),
      lastSaved: { video: "/home/u/Видео/2026-03-12_14-05-00.mp4", report: "/home/u/Видео/2026-03-12_14-05-00.md" },
      revealSaved,
    });
    render(<SessionPage />);
    expect(screen.getByTestId("saved-banner").textContent).toContain("Сохранено: 2026-03-12_14-05-00.mp4 + отчёт .md");
    fireEvent.click(screen.getByRole("button", { name: "Показать в папке" }));
    expect(revealSaved).toHaveBeenCalledOnce();
    expect(screen.queryByTestId("diag-line")).toBeNull();
  });

  it("shows the engine, segments and spend while a session runs", () => {
    session.value = running({
      settings: settings({ transcriptionEngine: "stt" }),
      lastSaved: { video: "/v.mp4" },
      diag: { vad: null, sent: 0, done: 0, empty: 0, errors: 0, noise: { mic: null, system: null } },
      sessionSpendRub: 1.5,
    });
    render(<SessionPage />);
    expect(screen.queryByTestId("saved-banner")).toBeNull();
    expect(screen.getByTestId("diag-line").textContent).toBe(
      "Движок: ОблакоСегменты: отправлено 0 · распознано 0Потрачено: 1.50 ₽речь пока не детектировалась",
    );
  });
});

describe("the meters' and the clock's ticks", () => {
  // A long session: the level meters report six times a second and the clock once; what they
  // change is two bars and a number, and the transcript and the feed must not be drawn again.
  const transcript = Array.from({ length: 300 }, (_, i) => ({
    id: `t${i}`,
    at: "00:01:00",
    speaker: "student" as const,
    voice: 1 + (i % 2),
    text: `Реплика номер ${i + 1}`,
  }));
  const answers = [
    {
      id: "a1",
      at: "00:02:00",
      atMs: 2,
      question: "Что такое обратное давление?",
      answer: "**Ответ**",
      pending: false,
      hasImage: true,
      imageCount: 1,
      imagePreviews: ["data:image/png;base64,AA=="],
    },
  ];
  const suggestionsLog = [{ id: "s1", at: "00:01:30", atMs: 1, batch: "b1", text: "Уточните нагрузку" }];

  it("draw the meters and the clock only", () => {
    const speaker = vi.spyOn(TEXT, "speaker");
    const previewAlt = vi.spyOn(TEXT, "previewAlt");
    const base = running({ transcript, answers, suggestionsLog, pendingSnips: ["data:image/png;base64,AA=="] });
    session.value = base;
    const { rerender } = render(<SessionPage />);
    expect(screen.getAllByTestId("transcript-line")).toHaveLength(300);
    const drawn = [speaker.mock.calls.length, previewAlt.mock.calls.length];
    expect(drawn[0]).toBeGreaterThanOrEqual(300);

    for (let tick = 1; tick <= 30; tick++) {
      session.value = { ...base, elapsed: Math.floor(tick / 6), audioLevels: { system: (tick % 10) / 10, mic: 0.5 } };
      rerender(<SessionPage />);
    }
    expect([speaker.mock.calls.length, previewAlt.mock.calls.length]).toEqual(drawn);
    expect(screen.getAllByTestId("level-fill").map((f) => f.style.width)).toEqual(["0%", "50%"]);
    expect(screen.getByTestId("timer").textContent).toBe("00:05");

    // A new line is drawn, and only it.
    session.value = { ...base, transcript: [...transcript, { ...transcript[0], id: "t-new", text: "Новая реплика" }] };
    rerender(<SessionPage />);
    expect(screen.getAllByTestId("transcript-line")).toHaveLength(301);
    expect(speaker.mock.calls.length - drawn[0]).toBe(1);
  });
});
