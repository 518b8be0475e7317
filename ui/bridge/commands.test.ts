import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeIpc, removeFakeIpc } from "../test-support/ipc";
import { loadPermissions } from "../test-support/permissions";
import {
  DEFAULT_SECONDARY_SETTINGS,
  aiBalance,
  aiStream,
  bugReportApi,
  closeApi,
  contentProtectionApi,
  diarizeApi,
  hhApi,
  hotkeysApi,
  kabinetApi,
  localSttApi,
  logApi,
  nativeRecordingApi,
  notesWindowApi,
  overlayApi,
  platformApi,
  qdetectApi,
  recordingEngineApi,
  secondaryApi,
  sessionsApi,
  snipApi,
  storageApi,
  systemAudioApi,
  transcribeAudio,
} from "./commands";
import { AppEvents, emitEvent, onEvent } from "./events";
import { isInShell } from "./ipc";

afterEach(removeFakeIpc);

describe("command wrappers send the native argument keys", () => {
  const record = { id: "session-1" } as never;
  const cases: [string, () => Promise<unknown>, string, Record<string, unknown> | null][] = [
    ["settings", () => secondaryApi.settings(), "secondary_window_settings", null],
    ["updateSetting", () => secondaryApi.updateSetting("notesOpacity", 0.5), "secondary_update_setting", { key: "notesOpacity", value: 0.5 }],
    ["loadNotes", () => secondaryApi.loadNotes(), "notes_load", null],
    ["saveNotes", () => secondaryApi.saveNotes([]), "notes_save", { notes: [] }],
    ["overlay show", () => overlayApi.show(), "show_overlay", null],
    ["overlay hide", () => overlayApi.hide(), "hide_overlay", null],
    ["overlay toggle", () => overlayApi.toggle(), "toggle_overlay", null],
    ["click-through", () => overlayApi.setClickThrough(true), "set_overlay_click_through", { enabled: true }],
    ["overlay visible", () => overlayApi.isVisible(), "is_overlay_visible", null],
    ["window opacity", () => overlayApi.setWindowOpacity("notes", 0.7), "set_window_opacity", { label: "notes", opacity: 0.7 }],
    ["notes toggle", () => notesWindowApi.toggle(), "toggle_notes_window", null],
    ["notes visible", () => notesWindowApi.isVisible(), "is_notes_window_visible", null],
    ["protection", () => contentProtectionApi.set(false), "set_content_protection", { enabled: false }],
    ["log path", () => logApi.filePath(), "log_file_path", null],
    ["close ack", () => closeApi.ack(), "app_close_ack", null],
    ["quit", () => closeApi.quit(), "app_quit", null],
    ["snip start", () => snipApi.start(), "start_region_selection", null],
    ["snip cancel", () => snipApi.cancel(), "cancel_region_selection", null],
    ["snip backdrop", () => snipApi.backdrop(), "snip_backdrop", null],
    ["snip finish", () => snipApi.finish({ x: -10, y: 5, width: 300, height: 200 }), "finish_region_selection", { x: -10, y: 5, width: 300, height: 200 }],
    ["last capture", () => snipApi.takeLastCapture(), "take_last_capture", null],
    ["hotkeys apply", () => hotkeysApi.apply({ snip: "alt+q" }), "apply_hotkeys", { bindings: { snip: "alt+q" } }],
    ["hotkey failures", () => hotkeysApi.failures(), "get_hotkey_failures", null],
    ["bug report defaults", () => bugReportApi.send({ message: "сломалось" }), "send_bug_report", { message: "сломалось", reporter: null, diagnostics: null, attachments: [] }],
    ["bug report full", () => bugReportApi.send({ message: "m", reporter: "r", diagnostics: "d", attachments: ["/a.png"] }), "send_bug_report", { message: "m", reporter: "r", diagnostics: "d", attachments: ["/a.png"] }],
    ["export report", () => storageApi.exportReport("a.md", "x"), "export_report", { fileName: "a.md", content: "x" }],
    ["save transcript", () => storageApi.saveTranscript("b.md", "y"), "save_transcript", { fileName: "b.md", content: "y" }],
    ["reveal", () => storageApi.reveal("/v.mp4"), "reveal_in_folder", { path: "/v.mp4" }],
    ["open dir", () => storageApi.openDir("/d"), "open_dir", { path: "/d" }],
    ["usage", () => storageApi.usage(), "storage_usage", null],
    ["clear logs", () => storageApi.clearLogs(), "storage_clear_logs", null],
    ["engine status", () => recordingEngineApi.status(), "recording_engine_status", null],
    ["engine download", () => recordingEngineApi.download(), "recording_engine_download", null],
    ["probe", () => nativeRecordingApi.probe(), "native_recording_probe", null],
    ["microphones", () => nativeRecordingApi.microphones(), "native_recording_microphones", null],
    ["start", () => nativeRecordingApi.start({ fps: 30, maxWidth: 1280, maxHeight: 720, quality: "low", fileStem: "s", audioCleanup: true }), "native_recording_start", { request: { fps: 30, maxWidth: 1280, maxHeight: 720, quality: "low", fileStem: "s", audioCleanup: true } }],
    ["stop", () => nativeRecordingApi.stop(), "native_recording_stop", null],
    ["pause", () => nativeRecordingApi.pause(), "native_recording_pause", null],
    ["resume", () => nativeRecordingApi.resume(), "native_recording_resume", null],
    ["is active", () => nativeRecordingApi.isActive(), "native_recording_is_active", null],
    ["recover", () => nativeRecordingApi.recover(), "native_recording_recover", null],
    ["platform", () => platformApi.info(), "platform_info", null],
    ["permission", () => platformApi.requestPermission("screen-recording"), "request_permission", { id: "screen-recording" }],
    ["settings pane", () => platformApi.openSettingsPane("u"), "open_settings_pane", { url: "u" }],
    ["audio available", () => systemAudioApi.available(), "system_audio_available", null],
    ["audio start", () => systemAudioApi.start(), "system_audio_start", null],
    ["audio stop", () => systemAudioApi.stop(), "system_audio_stop", null],
    ["session save", () => sessionsApi.save(record), "session_save", { record: { id: "session-1" } }],
    ["session list", () => sessionsApi.list(), "session_list", null],
    ["session delete", () => sessionsApi.delete("session-1", false), "session_delete", { id: "session-1", deleteVideo: false }],
    ["pair", () => kabinetApi.pair("Y2R-34Q"), "kabinet_pair", { code: "Y2R-34Q" }],
    ["kabinet status", () => kabinetApi.status(), "kabinet_status", null],
    ["unpair", () => kabinetApi.unpair(), "kabinet_unpair", null],
    ["me", () => kabinetApi.me(), "kabinet_me", null],
    ["upload", () => kabinetApi.upload({ a: 1 }), "kabinet_upload", { session: { a: 1 } }],
    ["prompt show", () => kabinetApi.promptShow("t", "s", "st"), "kabinet_prompt_show", { title: "t", subtitle: "s", stageId: "st" }],
    ["prompt hide", () => kabinetApi.promptHide(), "kabinet_prompt_hide", null],
    ["kabinet hh without body", () => kabinetApi.hh(), "kabinet_hh", { body: null }],
    ["kabinet hh with body", () => kabinetApi.hh({ claim: 1 }), "kabinet_hh", { body: { claim: 1 } }],
    ["hh open show only", () => hhApi.open(true), "hh_open", { show: true, login: false }],
    ["hh open login", () => hhApi.open(false, true), "hh_open", { show: false, login: true }],
    ["hh hide", () => hhApi.hide(), "hh_hide", null],
    ["hh visible", () => hhApi.visible(), "hh_visible", null],
    ["hh status only", () => hhApi.call("status"), "hh_call", { op: "status", args: {}, timeoutMs: null }],
    ["hh call full", () => hhApi.call("vacancy", { id: "7" }, 9000), "hh_call", { op: "vacancy", args: { id: "7" }, timeoutMs: 9000 }],
    ["hh logout", () => hhApi.logout(), "hh_logout", null],
    ["diarize status", () => diarizeApi.status(), "diarize_status", null],
    ["diarize download", () => diarizeApi.download(), "diarize_download", null],
    ["diarize load", () => diarizeApi.load(), "diarize_load", null],
    ["diarize reset", () => diarizeApi.reset(), "diarize_reset", null],
    ["diarize identify", () => diarizeApi.identify("UklG"), "diarize_identify", { audioBase64: "UklG" }],
    ["qdetect status", () => qdetectApi.status(), "qdetect_status", null],
    ["qdetect download", () => qdetectApi.download(), "qdetect_download", null],
    ["qdetect load", () => qdetectApi.load(), "qdetect_load", null],
    ["qdetect unload", () => qdetectApi.unload(), "qdetect_unload", null],
    ["qdetect classify", () => qdetectApi.classify("Как дела?"), "qdetect_classify", { text: "Как дела?" }],
    ["stt models", () => localSttApi.models(), "local_stt_models", null],
    ["stt compute", () => localSttApi.compute(), "local_stt_compute", null],
    ["stt download", () => localSttApi.download("giga-am-v3-russian"), "local_stt_download", { id: "giga-am-v3-russian" }],
    ["stt load", () => localSttApi.load({ modelId: "m", language: "ru", numThreads: 4, provider: "cpu" }), "local_stt_load", { modelId: "m", language: "ru", numThreads: 4, provider: "cpu" }],
    ["stt unload", () => localSttApi.unload(), "local_stt_unload", null],
    ["stt transcribe", () => localSttApi.transcribe("UklG"), "local_stt_transcribe", { audioBase64: "UklG" }],
    ["transcribe audio only", () => transcribeAudio({ audioBase64: "UklG" }), "transcribe_audio", { audioBase64: "UklG", mime: null, language: null, model: null }],
    ["transcribe full", () => transcribeAudio({ audioBase64: "UklG", mime: "audio/wav", language: "ru", model: "openai/whisper-1" }), "transcribe_audio", { audioBase64: "UklG", mime: "audio/wav", language: "ru", model: "openai/whisper-1" }],
    ["balance", () => aiBalance(), "ai_balance", null],
  ];

  it.each(cases)("%s", async (_name, call, cmd, args) => {
    const fake = installFakeIpc();
    await call();
    expect(fake.calls).toHaveLength(1);
    expect(fake.calls[0].cmd).toBe(cmd);
    expect(fake.calls[0].args).toEqual(args);
    expect(fake.calls[0].body).toBeNull();
  });

  it("wrap every application command except the three no page calls, all granted to main", async () => {
    const fake = installFakeIpc();
    await Promise.all(cases.map(([, call]) => call())); // a refused grant would reject here
    await Promise.all([storageApi.saveRecording(new Blob([]), "r.webm"), aiStream({ model: "m", messages: [] }, () => {})]);
    logApi.log("x");
    const granted = loadPermissions().windows.main.filter((name) => !name.startsWith("plugin:"));
    const unwrapped = granted.filter((name) => !fake.commands().includes(name));
    expect(unwrapped.sort()).toEqual(["ai_complete", "ai_models", "set_edit_mode"]);
  });
});

describe("failures pass through unchanged", () => {
  it("rejects with the native error string", async () => {
    installFakeIpc({ answers: { session_save: { __error: "некорректный id сессии" } } });
    await expect(sessionsApi.save({ id: "bad id" } as never)).rejects.toBe("некорректный id сессии");
  });

  it("a window without the grant gets the framework's refusal", async () => {
    installFakeIpc({ label: "overlay" });
    await expect(overlayApi.show()).rejects.toBe("Command show_overlay not allowed by ACL");
    await expect(overlayApi.hide()).resolves.toBeNull();
  });

  it("logging never throws, in or outside the shell", async () => {
    installFakeIpc({ answers: { log_event: { __error: "disk full" } } });
    expect(() => logApi.log("[ui] x")).not.toThrow();
    removeFakeIpc();
    expect(() => logApi.log("[ui] y")).not.toThrow();
    await new Promise((r) => setTimeout(r, 0)); // an unhandled rejection would fail the run
  });
});

describe("raw-body recording upload", () => {
  it("sends the bytes as the body and the name as x-filename, no JSON arguments", async () => {
    const fake = installFakeIpc({ answers: { save_recording: "/home/u/Videos/Vantorel/rec.webm" } });
    const path = await storageApi.saveRecording(new Blob([new Uint8Array([1, 2, 255])]), "rec.webm");
    expect(path).toBe("/home/u/Videos/Vantorel/rec.webm");
    expect(fake.calls[0]).toEqual({ cmd: "save_recording", args: null, body: [1, 2, 255], headers: { "x-filename": "rec.webm" } });
  });
});

describe("aiStream", () => {
  const request = { model: "google/gemini-3.6-flash", messages: [{ role: "user" as const, content: "Привет" }] };

  it("passes a channel, shapes optional keys, and delivers deltas in order before the reply", async () => {
    const reply = { text: "Ответ готов", finish_reason: "stop", usage: null };
    const fake = installFakeIpc({ answers: { ai_stream: { __stream: ["Отв", "ет ", "готов"], __result: reply } } });
    const deltas: string[] = [];
    await expect(aiStream(request, (d) => deltas.push(d))).resolves.toEqual(reply);
    expect(deltas).toEqual(["Отв", "ет ", "готов"]);
    const args = fake.calls[0].args!;
    expect(args).toMatchObject({ ...request, temperature: null, maxTokens: null, jsonMode: false, reasoning: null });
    expect(args.onDelta).toEqual({ __channel: expect.any(Number) });
  });

  it("keeps given options", async () => {
    const fake = installFakeIpc();
    await aiStream({ ...request, temperature: 0, maxTokens: 300, jsonMode: true, reasoning: { effort: "low" } }, () => {});
    expect(fake.calls[0].args).toMatchObject({ temperature: 0, maxTokens: 300, jsonMode: true, reasoning: { effort: "low" } });
  });

  it("rejects with the native text after the deltas that did arrive", async () => {
    installFakeIpc({ answers: { ai_stream: { __stream: ["нач"], __error: "Связь с Zenro оборвалась посреди ответа." } } });
    const deltas: string[] = [];
    await expect(aiStream(request, (d) => deltas.push(d))).rejects.toBe("Связь с Zenro оборвалась посреди ответа.");
    expect(deltas).toEqual(["нач"]);
  });
});

describe("events", () => {
  it("hands the handler the payload alone and unsubscribes", async () => {
    const fake = installFakeIpc();
    const seen: unknown[] = [];
    const off = await onEvent(AppEvents.DiarizeRemap, (p) => seen.push(p));
    fake.emit("diarize:remap", { from: 3, to: 1 });
    off();
    fake.emit("diarize:remap", { from: 4, to: 1 });
    expect(seen).toEqual([{ from: 3, to: 1 }]);
    expect(fake.listenerCount("diarize:remap")).toBe(0);
  });

  it("emits to every window", async () => {
    const fake = installFakeIpc();
    await emitEvent(AppEvents.SessionInterim, "");
    await emitEvent("notes:changed");
    expect(fake.emitted).toEqual([
      { event: "session:interim", payload: "", target: null },
      { event: "notes:changed", payload: null, target: null },
    ]);
  });

  it("the prompt window may emit but not listen", async () => {
    installFakeIpc({ label: "kabinet-prompt" });
    await expect(emitEvent("kabinet:prompt", { action: "start" })).resolves.toBeUndefined();
    await expect(onEvent("session:status", () => {})).rejects.toBe("Command plugin:event|listen not allowed by ACL");
  });
});

describe("outside the shell", () => {
  beforeEach(removeFakeIpc);

  it("is detected at the moment of each call", () => {
    expect(isInShell()).toBe(false);
    installFakeIpc();
    expect(isInShell()).toBe(true);
  });

  it("secondary settings are a fresh copy of the defaults", async () => {
    const first = await secondaryApi.settings();
    expect(first).toEqual(DEFAULT_SECONDARY_SETTINGS);
    first.theme = "light";
    expect((await secondaryApi.settings()).theme).toBe("system");
    expect(Object.keys(first)).toEqual([
      "theme", "accentColor", "overlayOpacity", "notesOpacity", "notesFontSize",
      "notesBackground", "pinnedNoteId", "contentProtection", "opaqueWindow",
    ]);
  });

  it("updateSetting resolves without sending; events do nothing", async () => {
    await expect(secondaryApi.updateSetting("notesOpacity", 1)).resolves.toBeUndefined();
    const handler = vi.fn();
    const off = await onEvent("session:status", handler);
    expect(typeof off).toBe("function");
    expect(() => off()).not.toThrow();
    await expect(emitEvent("session:status", {})).resolves.toBeUndefined();
    expect(handler).not.toHaveBeenCalled();
  });

  it("every other command rejects", async () => {
    await expect(sessionsApi.list()).rejects.toThrow();
    await expect(aiStream({ model: "m", messages: [] }, () => {})).rejects.toThrow();
    await expect(storageApi.saveRecording(new Blob([]), "r.webm")).rejects.toThrow();
  });
});
