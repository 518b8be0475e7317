import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SessionHarness, deferred, fails, flush, returns } from "../test-support/session";
import { closingMessage } from "./engine";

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
  h.clearLog();
  return h;
}

describe("closing the main window", () => {
  it("while idle acknowledges first, then quits", async () => {
    const h = await mounted();
    h.deliver("app:close-requested");
    expect(h.state.closing).toBe(true);
    expect(closingMessage(h.state.status)).toBe("Закрываюсь…");
    await flush();
    expect(h.log).toEqual(["app_close_ack", "app_quit"]);
  });

  it("during a session acknowledges, stops and saves, then quits", async () => {
    const h = await mounted();
    await h.engine.start();
    h.line("Последний вопрос");
    h.clearLog();
    h.deliver("app:close-requested");
    expect(closingMessage(h.state.status)).toBe("Сохраняю запись и сессию — окно закроется само, как только всё будет на диске.");
    await vi.waitFor(() => expect(h.log.at(-1)).toBe("app_quit"));
    expect(h.log[0]).toBe("app_close_ack");
    expect(h.log.indexOf("session_save")).toBeGreaterThan(h.log.indexOf("native_recording_stop"));
    expect(h.log.indexOf("app_quit")).toBeGreaterThan(h.log.indexOf("session_save"));
    expect(h.state.status).toBe("idle");
  });

  it("waits for a running start, then stops the new session before quitting", async () => {
    const load = deferred<unknown>();
    const h = await mounted({ answers: { local_stt_load: { pending: load } } });
    const started = h.engine.start();
    h.deliver("app:close-requested");
    await vi.advanceTimersByTimeAsync(5_000);
    expect(h.log).toContain("app_close_ack");
    expect(h.log).not.toContain("app_quit");
    load.resolve(null);
    await started;
    await vi.advanceTimersByTimeAsync(100);
    await vi.waitFor(() => expect(h.log.at(-1)).toBe("app_quit"));
    expect(h.log).toContain("native_recording_stop");
    expect(h.state.status).toBe("idle");
  });

  it("gives up waiting for a start that hangs beyond 180 s and still quits", async () => {
    const hang = deferred<unknown>();
    const h = await mounted({ answers: { local_stt_load: { pending: hang } } });
    void h.engine.start();
    h.deliver("app:close-requested");
    await vi.advanceTimersByTimeAsync(179_900);
    expect(h.log).not.toContain("app_quit");
    await vi.advanceTimersByTimeAsync(100);
    await flush();
    expect(h.log.at(-1)).toBe("app_quit");
  });

  it("still stops and saves a session whose start hangs at the overlay beyond 180 s", async () => {
    const hang = deferred<unknown>();
    const h = await mounted({ answers: { show_overlay: { pending: hang } } });
    void h.engine.start();
    await flush();
    expect(h.state.status).toBe("recording");
    h.line("Последний вопрос");
    h.deliver("app:close-requested");
    await vi.advanceTimersByTimeAsync(180_000);
    await vi.waitFor(() => expect(h.log.at(-1)).toBe("app_quit"));
    expect(h.log).toContain("session_save");
    expect(h.state.status).toBe("idle");
  });

  it("quits when the acknowledgement fails and when the stop fails, logging the stop's failure", async () => {
    const h = await mounted({ answers: { app_close_ack: fails("окно уже закрыто") } });
    await h.engine.start();
    vi.spyOn(h.engine, "stop").mockRejectedValueOnce(new Error("сбой остановки"));
    h.deliver("app:close-requested");
    await vi.waitFor(() => expect(h.log.at(-1)).toBe("app_quit"));
    expect(h.commands.find((c) => c.cmd === "log_event" && String(c.args?.message).startsWith("[close]"))?.args?.message).toBe(
      "[close] finishing the session failed: Error: сбой остановки",
    );
  });

  it("ignores a second close request", async () => {
    const slow = deferred<unknown>();
    const h = await mounted({ answers: { app_close_ack: { pending: slow } } });
    h.deliver("app:close-requested");
    h.deliver("app:close-requested");
    slow.resolve(null);
    await flush();
    h.deliver("app:close-requested");
    await flush();
    expect(h.log).toEqual(["app_close_ack", "app_quit"]);
  });
});

describe("mount", () => {
  it("registers every listener before it sends the hint state once", async () => {
    const h = new SessionHarness();
    await h.engine.mount();
    const firstEmit = h.emitted.findIndex((e) => e.event === "session:suggestion-state");
    expect(firstEmit).toBe(0);
    expect(h.registered).toEqual(expect.arrayContaining([
      "overlay:request-session-state",
      "overlay:request-suggestion",
      "overlay:toggle-auto-suggest",
      "overlay:clear-transcript",
      "overlay:request-capture",
      "overlay:request-ask",
      "overlay:request-snip",
      "overlay:request-expand",
      "overlay:clear-snip-attachment",
      "kabinet:prompt",
      "diarize:remap",
      "app:close-requested",
    ]));
  });

  it("loads the settings, the install id, the overlay and the hotkey failures, then is ready", async () => {
    const h = new SessionHarness({
      settings: { installId: "", autoSuggest: true, activeSlot: 3, theme: "dark", overlayOpacity: 0.5 },
      answers: { is_overlay_visible: returns(true), get_hotkey_failures: returns({ snip: "занято" }), diarize_status: returns({ downloaded: false }) },
    });
    await h.engine.mount();
    await flush();
    expect(h.state).toMatchObject({ ready: true, overlayVisible: true, hotkeyFailures: { snip: "занято" }, autoSuggest: true, activeSlot: 3 });
    expect(h.settingSaves).toEqual([["installId", "uuid-1"]]);
    expect(h.log).toEqual(expect.arrayContaining(["native_recording_recover", "diarize_status", "diarize_download"]));
    expect(h.appearances.at(-1)).toEqual({ theme: "dark", accentColor: "#14b8a6", overlayOpacity: 0.5, notesOpacity: 1, notesFontSize: 14 });
    expect(h.lastEvent("session:appearance")).toEqual(h.appearances.at(-1));
    expect(h.commands.filter((c) => c.cmd === "set_window_opacity").map((c) => c.args)).toEqual([
      { label: "overlay", opacity: 0.5 },
      { label: "notes", opacity: 1 },
    ]);
  });

  it("shows what the recovery found", async () => {
    const h = new SessionHarness({
      answers: { native_recording_recover: returns([{ id: "x", path: "/v/x.mp4", manifestPath: "", completed: false, sizeBytes: 0, error: null }]) },
    });
    await h.engine.mount();
    await flush();
    expect(h.state.error).toBe("Не удалось восстановить запись x: причина неизвестна");
  });

  it("outside the shell skips the recovery and the speaker model", async () => {
    const h = new SessionHarness({ inShell: false });
    await h.engine.mount();
    await flush();
    expect(h.log).not.toContain("native_recording_recover");
    expect(h.log).not.toContain("diarize_status");
    expect(h.log).not.toContain("set_window_opacity");
    expect(h.state.ready).toBe(true);
  });
});
