import { describe, expect, it, vi } from "vitest";
import type { BugReport } from "../../bridge/types";
import {
  attachButtonText,
  BugReportModel,
  buildDiagnostics,
  pathName,
  reporterLine,
  screenshotChoice,
  type BugReportDeps,
  type BugReportSettings,
} from "./bugReport";

const SETTINGS: BugReportSettings = {
  transcriptionEngine: "local",
  localSttCustomDir: "",
  localSttModelId: "giga-am-v3-russian",
  audioSource: "both",
  recordingMode: "vad",
  theme: "dark",
  coachName: "Аня",
  installId: "3f2a9c1e-77aa-4bbb-8ccc-0123456789ab",
};

describe("buildDiagnostics", () => {
  it.each([
    ["a catalog model", "", "giga-am-v3-russian", "localModel: giga-am-v3-russian"],
    ["an own folder", "/home/anna/Модели/my-giga", "x", "localModel: custom:my-giga"],
    ["an own folder with a trailing slash", "/home/anna/models/my-giga/", "x", "localModel: custom:my-giga"],
    ["a Windows-style folder", "D:\\models\\parakeet", "x", "localModel: custom:parakeet"],
  ])("names %s by its last component only", (_n, dir, id, line) => {
    const text = buildDiagnostics({ ...SETTINGS, localSttCustomDir: dir, localSttModelId: id }, "2.6.1", null);
    expect(text.split("\n")[2]).toBe(line);
    expect(text).not.toContain("anna");
  });

  it("has seven lines in order, and neither keys nor the install id", () => {
    const text = buildDiagnostics(SETTINGS, "2.6.1", "Сетевая ошибка");
    expect(text).toBe(
      [
        "app: vantorel 2.6.1",
        "engine: local",
        "localModel: giga-am-v3-russian",
        "audioSource: both",
        "recordingMode: vad",
        "theme: dark",
        "lastError: Сетевая ошибка",
      ].join("\n"),
    );
    expect(text).not.toContain("3f2a9c1e");
  });

  it.each([
    [null, "lastError: —"],
    ["", "lastError: —"],
  ])("with no last error (%j) says a dash; an unknown version is empty", (error, line) => {
    const lines = buildDiagnostics(SETTINGS, "", error).split("\n");
    expect(lines[0]).toBe("app: vantorel ");
    expect(lines[6]).toBe(line);
  });
});

describe("reporterLine", () => {
  it.each([
    ["  Аня  ", "3f2a9c1e-77aa", "Аня [3f2a9c1e]"],
    ["", "3f2a9c1e-77aa", "без имени [3f2a9c1e]"],
    ["   ", "abc", "без имени [abc]"],
    ["Олег", "", "Олег [?]"],
  ])("%j with install id %j", (name, id, expected) => {
    expect(reporterLine(name, id)).toBe(expected);
  });
});

describe("screenshots", () => {
  const seven = ["1", "2", "3", "4", "5", "6", "7"].map((n) => `/tmp/shots/${n}.png`);
  it.each([
    ["cancelled", null, null],
    ["one path", "/tmp/a.png", { paths: ["/tmp/a.png"], error: null }],
    ["five paths", seven.slice(0, 5), { paths: seven.slice(0, 5), error: null }],
    ["seven paths", seven, { paths: seven.slice(0, 5), error: "Можно прикрепить не больше 5 скриншотов." }],
  ])("%s", (_n, answer, expected) => {
    expect(screenshotChoice(answer as string | string[] | null)).toEqual(expected);
  });

  it.each([
    ["/home/anna/Снимок экрана.png", "Снимок экрана.png"],
    ["C:\\Users\\a\\shot.webp", "shot.webp"],
    ["shot.jpg", "shot.jpg"],
    ["/", "/"],
  ])("lists %j as %j", (path, name) => {
    expect(pathName(path)).toBe(name);
  });

  it.each([
    [0, "Прикрепить скриншоты — до 5 штук"],
    [3, "Скриншоты: 3 из 5 — изменить"],
  ])("button with %i files", (n, text) => {
    expect(attachButtonText(n)).toBe(text);
  });
});

function harness(over: Partial<BugReportDeps> = {}) {
  const sent: BugReport[] = [];
  const timers: { fn: () => void; ms: number }[] = [];
  const deps: BugReportDeps = {
    version: async () => "2.6.1",
    pickScreenshots: async () => null,
    send: async (r) => {
      sent.push(r);
      return "id";
    },
    timers: { setTimeout: (fn, ms) => timers.push({ fn, ms }) },
    ...over,
  };
  const model = new BugReportModel(deps);
  const onClose = vi.fn();
  const onSaveName = vi.fn();
  const ctx = (settings: Partial<BugReportSettings> = {}, lastError: string | null = null) => ({
    settings: { ...SETTINGS, ...settings },
    lastError,
    onClose,
    onSaveName,
  });
  return { model, sent, timers, onClose, onSaveName, ctx };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("BugReportModel", () => {
  it("sends the description untrimmed, the signed name and the diagnostics, then closes after 1600 ms", async () => {
    const h = harness();
    h.model.open("Аня");
    await flush();
    h.model.setDescription("  Запись не стартует\n");
    await h.model.send(h.ctx({}, "Нет звука"));
    expect(h.sent).toEqual([
      {
        message: "  Запись не стартует\n",
        reporter: "Аня [3f2a9c1e]",
        diagnostics: buildDiagnostics(SETTINGS, "2.6.1", "Нет звука"),
        attachments: [],
      },
    ]);
    expect(h.model.getState().status).toBe("sent");
    expect(h.onSaveName).not.toHaveBeenCalled();
    expect(h.timers.map((t) => t.ms)).toEqual([1600]);
    expect(h.onClose).not.toHaveBeenCalled();
    h.timers[0].fn();
    expect(h.onClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["a new name is stored", "Олег", "Аня", ["Олег"], "Олег [3f2a9c1e]"],
    ["the same name is not", " Аня ", "Аня", [], "Аня [3f2a9c1e]"],
    ["an empty name is not", "  ", "Аня", [], "без имени [3f2a9c1e]"],
  ])("%s", async (_n, typed, stored, saved, reporter) => {
    const h = harness();
    h.model.open(stored);
    h.model.setName(typed);
    h.model.setDescription("x");
    await h.model.send(h.ctx({ coachName: stored }));
    expect(h.onSaveName.mock.calls.map((c) => c[0])).toEqual(saved);
    expect(h.sent[0].reporter).toBe(reporter);
  });

  it("does not send a description of blanks", async () => {
    const h = harness();
    h.model.open("");
    h.model.setDescription(" \n\t ");
    await h.model.send(h.ctx());
    expect(h.sent).toEqual([]);
    expect(h.model.getState().status).toBe("idle");
  });

  it("sends null diagnostics with the switch off, and the switch survives reopening", async () => {
    const h = harness();
    h.model.open("");
    h.model.setDiagnostics(false);
    h.model.open("");
    h.model.setDescription("x");
    await h.model.send(h.ctx());
    expect(h.sent[0].diagnostics).toBeNull();
  });

  it("shows a failure as it came and keeps what was typed", async () => {
    const h = harness({ send: async () => Promise.reject("Сервер не принял отчёт (HTTP 500). ой") });
    h.model.open("");
    h.model.setDescription("описание");
    await h.model.send(h.ctx());
    expect(h.model.getState()).toMatchObject({ status: "error", error: "Сервер не принял отчёт (HTTP 500). ой", description: "описание" });
    expect(h.timers).toEqual([]);
  });

  it("keeps the first five of seven screenshots with the message until the next choice", async () => {
    const seven = ["a", "b", "c", "d", "e", "f", "g"].map((n) => `/s/${n}.png`);
    const answers: (string[] | null)[] = [seven, null, ["/s/x.png"]];
    const h = harness({ pickScreenshots: async () => answers.shift() ?? null });
    h.model.open("");
    await h.model.chooseScreenshots();
    expect(h.model.getState()).toMatchObject({ screenshots: seven.slice(0, 5), status: "error", error: "Можно прикрепить не больше 5 скриншотов." });
    h.model.removeScreenshot(0);
    expect(h.model.getState()).toMatchObject({ screenshots: seven.slice(1, 5), status: "error" });
    await h.model.chooseScreenshots(); // cancelled: nothing changes
    expect(h.model.getState().screenshots).toEqual(seven.slice(1, 5));
    await h.model.chooseScreenshots();
    expect(h.model.getState()).toMatchObject({ screenshots: ["/s/x.png"], status: "idle", error: "" });
  });

  it("opening again clears the form and asks the version again, keeping the old one on failure", async () => {
    const versions: (() => Promise<string>)[] = [async () => "2.6.1", async () => Promise.reject("нет")];
    const h = harness({ version: () => versions.shift()!() });
    h.model.open("Аня");
    await flush();
    h.model.setDescription("текст");
    h.model.open("Олег");
    await flush();
    expect(h.model.getState()).toMatchObject({ name: "Олег", description: "", screenshots: [], status: "idle", version: "2.6.1" });
  });

  it("a send that finishes after the dialog closed still closes it once more", async () => {
    let finish!: () => void;
    const h = harness({ send: () => new Promise((r) => (finish = () => r("id"))) });
    h.model.open("");
    h.model.setDescription("x");
    const sending = h.model.send(h.ctx());
    expect(h.model.getState().status).toBe("sending");
    await h.model.send(h.ctx()); // a second press while sending does nothing
    finish();
    await sending;
    expect(h.model.getState().status).toBe("sent");
    h.timers.forEach((t) => t.fn());
    expect(h.onClose).toHaveBeenCalledTimes(1);
  });
});
