import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SessionHarness, fails, flush, returns } from "../test-support/session";

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 11, 17, 10, 0, 0));
});
afterEach(() => {
  vi.useRealTimers();
});

async function mounted(options: ConstructorParameters<typeof SessionHarness>[0] = {}) {
  const h = new SessionHarness(options);
  await h.engine.mount();
  await flush();
  h.clearLog();
  return h;
}

describe("requests from the overlay", () => {
  it("a late overlay gets the hint state, the screenshot count and the model, nothing else", async () => {
    const h = await mounted();
    await h.engine.start();
    h.answers.take_last_capture = returns("data:image/png;base64,AA");
    h.deliver("snip:ready");
    await flush();
    h.engine.setActiveSlot(1);
    h.emitted.length = 0;
    h.deliver("overlay:request-session-state");
    expect(h.emitted).toEqual([
      { event: "session:suggestion-state", payload: { items: [], generating: false, auto: false, log: [] } },
      { event: "session:snip-attachment", payload: 1 },
      { event: "session:active-model", payload: "Claude Haiku 5.5" },
    ]);
  });

  it("the hint button asks for a manual hint", async () => {
    const h = await mounted();
    h.deliver("overlay:request-suggestion");
    expect(h.hintRequests).toHaveLength(1);
    expect(h.state.generating).toBe(true);
  });

  it.each<[unknown, boolean]>([
    [{ enabled: true }, true],
    [{ enabled: false }, false],
    [{}, false],
    [null, false],
  ])("the automatic-hints switch %j turns them %s", async (payload, on) => {
    const h = await mounted();
    if (!on) h.engine.setAutoSuggest(true);
    h.deliver("overlay:toggle-auto-suggest", payload);
    expect(h.state.autoSuggest).toBe(on);
  });

  it("clearing from the overlay empties its lines and keeps the answers", async () => {
    const h = await mounted();
    await h.engine.start();
    h.line("Вопрос");
    void h.engine.submitAsk("мой вопрос");
    h.emitted.length = 0;
    h.deliver("overlay:clear-transcript");
    expect(h.emitted.map((e) => [e.event, e.payload])).toEqual([
      ["session:transcript", null],
      ["session:suggestion-state", { items: [], generating: false, auto: false, log: [] }],
    ]);
    expect(h.state.answers).toHaveLength(1);
  });

  it.each<[string, unknown, string]>([
    ["an empty question with screenshots asks the default question", {}, "ВОПРОС ПО СКРИНШОТУ"],
    ["a typed question", { question: "почему так?" }, "почему так?"],
  ])("ask: %s", async (_name, payload, shown) => {
    const h = await mounted();
    h.answers.take_last_capture = returns("data:image/png;base64,AA");
    h.deliver("snip:ready");
    await flush();
    h.deliver("overlay:request-ask", payload);
    expect(h.state.answers[0].question).toBe(shown);
  });

  it("the screenshot button opens the selection; a failure is shown", async () => {
    const h = await mounted({ answers: { start_region_selection: fails("окно выделения не создано") } });
    h.deliver("overlay:request-snip");
    await flush();
    expect(h.log).toEqual(["start_region_selection"]);
    expect(h.state.error).toBe("Не удалось открыть выделение области: окно выделения не создано");
  });

  it("expand and drop screenshots", async () => {
    const h = await mounted();
    h.deliver("overlay:request-expand");
    expect(h.state.notice).toBe("Разворачивать пока нечего: собеседник ещё ничего не спросил.");
    h.answers.take_last_capture = returns("data:image/png;base64,AA");
    h.deliver("snip:ready");
    await flush();
    h.deliver("overlay:clear-snip-attachment");
    expect(h.state.pendingSnips).toEqual([]);
    expect(h.lastEvent("session:snip-attachment")).toBe(0);
  });
});

describe("the interview-start prompt's answer", () => {
  it.each<[string, unknown, boolean, string | null]>([
    ["start with a stage", { action: "start", stageId: "st-9" }, true, "st-9"],
    ["start without a stage", { action: "start", stageId: "" }, true, null],
    ["dismiss", { action: "dismiss", stageId: "st-9" }, false, null],
  ])("%s", async (_name, payload, starts, stage) => {
    const h = await mounted();
    h.deliver("kabinet:prompt", payload);
    await flush(50);
    expect(h.log[0]).toBe("kabinet_prompt_hide");
    expect(h.state.status).toBe(starts ? "recording" : "idle");
    if (starts) {
      h.line("x");
      await h.engine.stop();
      expect((h.argsOf("session_save")?.record as { kabinetStageId: unknown }).kabinetStageId).toBe(stage);
    }
  });

  it("a second start while a session runs only hides the prompt", async () => {
    const h = await mounted();
    await h.engine.start();
    h.clearLog();
    h.deliver("kabinet:prompt", { action: "start", stageId: "st-2" });
    await flush();
    expect(h.log).toEqual(["kabinet_prompt_hide"]);
    expect(h.captures).toHaveLength(1);
  });
});

describe("shell events", () => {
  it("follows the overlay's visibility and click-through", async () => {
    const h = await mounted();
    h.deliver("overlay:visibility", { visible: true });
    h.deliver("overlay:click-through", true);
    expect(h.state).toMatchObject({ overlayVisible: true, clickThrough: true });
    h.deliver("overlay:visibility", {});
    expect(h.state.overlayVisible).toBe(false);
  });

  it("stores a changed content protection without calling the shell back", async () => {
    const h = await mounted({ settings: { contentProtection: true } });
    h.deliver("app:content-protection", true);
    expect(h.settingSaves).toEqual([]);
    h.deliver("app:content-protection", false);
    expect(h.state.contentProtection).toBe(false);
    expect(h.settingSaves).toEqual([["contentProtection", false]]);
    expect(h.log).not.toContain("set_content_protection");
  });

  it("stops listening when disposed", async () => {
    const h = await mounted();
    h.engine.dispose();
    h.deliver("overlay:request-suggestion");
    expect(h.hintRequests).toHaveLength(0);
  });
});

describe("operations of the page", () => {
  it("toggling the overlay stores its visibility and sends the hints when shown", async () => {
    const h = await mounted();
    await h.engine.toggleOverlay();
    expect(h.state.overlayVisible).toBe(true);
    expect(h.events("session:suggestion-state")).toHaveLength(1);
    h.answers.toggle_overlay = returns(false);
    await h.engine.toggleOverlay();
    expect(h.events("session:suggestion-state")).toHaveLength(1);
    h.answers.toggle_overlay = fails("нет окна");
    await expect(h.engine.toggleOverlay()).rejects.toBe("нет окна");
    expect(h.argsOf("log_event")).toEqual({ message: "overlay toggle failed: нет окна" });
  });

  it.each<[string, string, unknown, string[], boolean]>([
    ["theme applies the appearance", "theme", "light", ["set_window_opacity", "set_window_opacity"], true],
    ["content protection tells the shell", "contentProtection", false, ["set_content_protection"], false],
    ["another key is only stored", "targetRole", "QA", [], false],
  ])("updateSetting: %s", async (_name, key, value, calls, appearance) => {
    const h = await mounted();
    const before = h.appearances.length;
    await h.engine.updateSetting(key as "theme", value as "light");
    expect(h.log).toEqual(calls);
    expect((h.state.settings as unknown as Record<string, unknown>)[key]).toBe(value);
    expect(h.settingSaves.at(-1)).toEqual([key, value]);
    expect(h.appearances.length > before).toBe(appearance);
  });

  it.each<[string, Parameters<typeof mounted>[0], unknown]>([
    ["native list when native recording is possible", { answers: { native_recording_microphones: returns([{ id: "alsa", name: "Встроенный", isDefault: true }]) } }, [{ id: "alsa", name: "Встроенный", isDefault: true }]],
    ["browser list otherwise", { platform: { nativeRecording: false } }, [{ id: "default", name: "Микрофон 1", isDefault: true }, { id: "usb", name: "USB", isDefault: false }]],
    ["empty on failure", { answers: { native_recording_microphones: fails("нет PulseAudio") } }, []],
  ])("microphones: %s", async (_name, options, expected) => {
    const h = await mounted(options);
    await h.engine.refreshMicDevices();
    expect(h.state.micDevices).toEqual(expected);
  });

  it("reveals the last saved video and dismisses the error", async () => {
    const h = await mounted();
    h.engine.revealSaved();
    expect(h.log).toEqual([]);
    await h.engine.start();
    h.line("x");
    await h.engine.stop();
    h.engine.revealSaved();
    expect(h.argsOf("reveal_in_folder")).toEqual({ path: "/videos/2026-12-17_10-00-00.mp4" });
    h.deliver("native-audio-format-error", "x");
    h.engine.dismissError();
    expect(h.state.error).toBeNull();
  });

  it("notes and context reach the other windows", async () => {
    const h = await mounted();
    h.engine.setSessionNotes("темы");
    h.engine.setCallContext("банк");
    expect(h.emitted).toEqual([
      { event: "session:notes", payload: "темы" },
      { event: "session:context", payload: "банк" },
    ]);
  });

  it("a hotkey failure refresh keeps the old value on failure", async () => {
    const h = await mounted({ answers: { get_hotkey_failures: returns({ snip: "занято" }) } });
    h.answers.get_hotkey_failures = fails("x");
    await h.engine.refreshHotkeyFailures();
    expect(h.state.hotkeyFailures).toEqual({ snip: "занято" });
  });
});
