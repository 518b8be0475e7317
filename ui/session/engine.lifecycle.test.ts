import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  NATIVE_RESULT,
  PROBE_UNAVAILABLE,
  SessionHarness,
  deferred,
  fails,
  flush,
  returns,
  type SessionHarnessOptions,
} from "../test-support/session";

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 11, 17, 10, 0, 0));
});
afterEach(() => {
  vi.useRealTimers();
});

const NATIVE_START = [
  "kabinet_prompt_hide",
  "diarize_load",
  "diarize_reset",
  "local_stt_load",
  "native_recording_probe",
  "log_event",
  "audio.startNativeCapture",
  "meter.start",
  "recognizer.create",
  "recognizer.start",
  "set_content_protection",
  "show_overlay",
];

const WEBVIEW_START = [
  "kabinet_prompt_hide",
  "diarize_load",
  "diarize_reset",
  "local_stt_load",
  "native_recording_probe",
  "log_event",
  "audio.startWebViewCapture",
  "meter.start",
  "recorder.start 720030/128000",
  "recognizer.create",
  "recognizer.start",
  "set_content_protection",
  "show_overlay",
];

describe("start", () => {
  it.each<[string, SessionHarnessOptions, string[]]>([
    ["native recording", {}, NATIVE_START],
    ["web view when the probe says unavailable", { answers: { native_recording_probe: returns(PROBE_UNAVAILABLE) } }, WEBVIEW_START],
    ["web view when the probe fails", { answers: { native_recording_probe: fails("нет ответа") } }, WEBVIEW_START],
    [
      "web view after a failed native start on this platform",
      { nativeStart: fails("ffmpeg не найден") },
      [...NATIVE_START.slice(0, 7), "log_event", ...WEBVIEW_START.slice(6)],
    ],
    [
      "no local model load for the online engine, detector load not awaited",
      { settings: { transcriptionEngine: "stt", questionDetector: "llm" } },
      ["kabinet_prompt_hide", "diarize_load", "diarize_reset", "qdetect_load", ...NATIVE_START.slice(4)],
    ],
  ])("runs every step in order: %s", async (_name, options, order) => {
    const h = new SessionHarness(options);
    await h.engine.start();
    expect(h.log).toEqual(order);
    expect(h.state.status).toBe("recording");
    expect(h.state.transitioning).toBeNull();
    expect(h.state.overlayVisible).toBe(true);
  });

  it("sends the model, the context and the status last, after the reset events", async () => {
    const h = new SessionHarness();
    h.engine.setCallContext("собес в банк");
    h.emitted.length = 0;
    await h.engine.start();
    expect(h.emitted.map((e) => e.event)).toEqual([
      "session:speaker-names",
      "session:answers",
      "session:snip-attachment",
      "session:interim",
      "session:transcript",
      "session:suggestion-state",
      "session:speaker-names",
      "session:active-model",
      "session:context",
      "session:status",
    ]);
    expect(h.lastEvent("session:active-model")).toBe("Auto");
    expect(h.lastEvent("session:context")).toBe("собес в банк");
    expect(h.lastEvent("session:status")).toEqual({ status: "recording", elapsed: 0, transcribing: true });
  });

  it("asks the native recording for the options of the settings", async () => {
    const h = new SessionHarness({
      settings: {
        micDeviceId: "usb-mic",
        recordingDisplay: "HDMI-1",
        videoQuality: "high",
        recordingSource: "ask",
        videoFrameRate: 24,
        videoMaxHeight: 1080,
        localSttCustomDir: "/models/my",
        localSttThreads: 6,
      },
    });
    await h.engine.start();
    expect(h.captureOptions[0]).toEqual({
      audioSource: "both",
      micDeviceId: "usb-mic",
      frameRate: 24,
      maxHeight: 1080,
      quality: "high",
      audioCleanup: true,
      askForSource: true,
      displayIndex: 1,
    });
    expect(h.argsOf("local_stt_load")).toEqual({ dir: "/models/my", language: "ru", numThreads: 6, provider: "cpu" });
    expect(h.argsOf("log_event")).toEqual({ message: "[recording] native: x11, engine=/usr/bin/ffmpeg, encoders=libx264/aac" });
    expect(h.argsOf("set_content_protection")).toEqual({ enabled: true });
  });

  it("leaves out the display and the device that are not set", async () => {
    const h = new SessionHarness({ settings: { recordingDisplay: "DP-9" } });
    await h.engine.start();
    expect(h.captureOptions[0]).not.toHaveProperty("displayIndex");
    expect(h.captureOptions[0]).not.toHaveProperty("micDeviceId");
    expect(h.argsOf("local_stt_load")).toEqual({ modelId: "giga-am-v3-russian", language: "ru", numThreads: h.state.settings.localSttThreads, provider: "cpu" });
  });

  it("shows the loading text while the local model loads and empties it after", async () => {
    const load = deferred<unknown>();
    const h = new SessionHarness({ answers: { local_stt_load: { pending: load } } });
    const started = h.engine.start();
    await flush();
    expect(h.state.interim).toBe("Загружаю локальную модель…");
    expect(h.events("session:interim")).not.toContain("Загружаю локальную модель…");
    load.resolve(null);
    await started;
    expect(h.state.interim).toBe("");
  });

  it("runs one start when pressed twice", async () => {
    const h = new SessionHarness();
    const a = h.engine.start();
    const b = h.engine.start();
    expect(h.state.transitioning).toBe("start");
    await Promise.all([a, b]);
    expect(h.log.filter((c) => c === "native_recording_probe")).toHaveLength(1);
    expect(h.captures).toHaveLength(1);
    await h.engine.start();
    expect(h.captures).toHaveLength(1);
  });

  it("ignores stop and pause while a start runs", async () => {
    const load = deferred<unknown>();
    const h = new SessionHarness({ answers: { local_stt_load: { pending: load } } });
    const started = h.engine.start();
    await h.engine.stop();
    await h.engine.togglePause();
    load.resolve(null);
    await started;
    expect(h.state.status).toBe("recording");
    expect(h.log).not.toContain("native_recording_pause");
  });

  it("shows speaker separation as unavailable and goes on", async () => {
    const h = new SessionHarness({ answers: { diarize_reset: fails("модель не скачана") } });
    await h.engine.start();
    expect(h.state.status).toBe("recording");
    expect(h.state.notice).toBe("Разделение голосов недоступно: модель не скачана");
  });

  it("shows a late detector failure as a notice after the session started", async () => {
    const load = deferred<unknown>();
    const h = new SessionHarness({ settings: { questionDetector: "llm" }, answers: { qdetect_load: { pending: load } } });
    await h.engine.start();
    expect(h.state.status).toBe("recording");
    expect(h.state.notice).toBeNull();
    load.reject("файл модели повреждён");
    await flush();
    expect(h.state.notice).toBe("Локальный детектор вопросов не загрузился: файл модели повреждён — работает эвристика.");
  });

  it.each<[string, SessionHarnessOptions, string | null]>([
    ["native start failed", { nativeStart: fails("ffmpeg не найден") }, "Нативная запись не запустилась: ffmpeg не найден. Используется совместимый режим WebM."],
    ["probe says unavailable", { answers: { native_recording_probe: returns(PROBE_UNAVAILABLE) } }, "Нативная запись недоступна: нет X-сервера. Используется совместимый режим WebM."],
    ["probe failed", { answers: { native_recording_probe: fails("x") } }, "Нативная запись недоступна. Используется совместимый режим WebM."],
    ["probe unavailable, platform has no native recording", { answers: { native_recording_probe: returns(PROBE_UNAVAILABLE) }, platform: { nativeRecording: false } }, null],
  ])("tells why the web view records: %s", async (_name, options, notice) => {
    const h = new SessionHarness(options);
    await h.engine.start();
    expect(h.state.status).toBe("recording");
    expect(h.state.notice).toBe(notice);
  });

  const lead = "Системный звук НЕ захвачен — в транскрипт попадёт только микрофон.";
  it.each<[string, SessionHarnessOptions, string | null]>([
    ["capture error", { answers: { native_recording_probe: returns(PROBE_UNAVAILABLE) }, webViewCapture: { hasSystemAudio: false, systemAudioError: "PulseAudio молчит" } }, `${lead} PulseAudio молчит`],
    ["no web-view system audio", { answers: { native_recording_probe: returns(PROBE_UNAVAILABLE) }, platform: { webviewSystemAudio: false }, webViewCapture: { hasSystemAudio: false } }, `${lead} Проверьте разрешение «Запись экрана» в настройках Ванторел и перезапустите приложение.`],
    ["no platform information", { answers: { native_recording_probe: returns(PROBE_UNAVAILABLE) }, platform: null, webViewCapture: { hasSystemAudio: false } }, expect.stringContaining(`${lead} Остановите сессию`) as unknown as string],
    ["native without system audio", { nativeStarted: { hasSystemAudio: false } }, expect.stringContaining("Остановите сессию") as unknown as string],
    ["microphone only", { settings: { audioSource: "mic" }, nativeStarted: { hasSystemAudio: false } }, null],
  ])("reports missing system sound: %s", async (_name, options, error) => {
    const h = new SessionHarness(options);
    await h.engine.start();
    expect(h.state.status).toBe("recording");
    expect(h.state.error).toEqual(error);
  });
});

describe("a failed start", () => {
  const teardownNative = ["meter.stop", "recognizer.stop", "native_recording_is_active", "native_recording_stop", "capture.stop"];
  it.each<[string, SessionHarnessOptions, { error?: string; notice?: string; after: string[] }]>([
    ["local model", { answers: { local_stt_load: fails("нет файла модели") } }, { error: "Не удалось начать сессию: нет файла модели", after: [] }],
    [
      "web-view capture refused",
      { answers: { native_recording_probe: returns(PROBE_UNAVAILABLE) }, webViewStart: fails(new DOMException("denied", "NotAllowedError")) },
      { notice: "Сессия отменена", after: [] },
    ],
    [
      "web-view capture aborted",
      { answers: { native_recording_probe: returns(PROBE_UNAVAILABLE) }, webViewStart: fails(new DOMException("aborted", "AbortError")) },
      { notice: "Сессия отменена", after: [] },
    ],
    [
      "web-view capture without video",
      { answers: { native_recording_probe: returns(PROBE_UNAVAILABLE) }, webViewStart: fails(new Error("экран не отдал видеодорожку")) },
      { error: "Не удалось начать сессию: Error: экран не отдал видеодорожку", after: [] },
    ],
    [
      "native source picker cancelled on macOS",
      { platform: { os: "macos" }, nativeStart: fails("Сессия отменена пользователем") },
      { notice: "Сессия отменена", after: [] },
    ],
    [
      "native start on macOS",
      { platform: { os: "macos" }, nativeStart: fails("ScreenCaptureKit отказал") },
      { error: "Не удалось начать сессию: ScreenCaptureKit отказал", after: [] },
    ],
    [
      "recognizer",
      { recognizerStart: fails(new Error("нет аудиоконтекста")) },
      { error: "Не удалось начать сессию: Error: нет аудиоконтекста", after: teardownNative },
    ],
    [
      "content protection",
      { answers: { set_content_protection: fails("окно не найдено") } },
      { error: "Не удалось начать сессию: окно не найдено", after: teardownNative },
    ],
    [
      "overlay",
      { answers: { show_overlay: fails("оверлей не создан") } },
      { error: "Не удалось начать сессию: оверлей не создан", after: teardownNative },
    ],
    [
      "recognizer on the web view",
      { answers: { native_recording_probe: returns(PROBE_UNAVAILABLE) }, recognizerStart: fails("нет микрофона") },
      { error: "Не удалось начать сессию: нет микрофона", after: ["meter.stop", "recognizer.stop", "recorder.stop", "capture.stop"] },
    ],
  ])("at the %s tears down what was started", async (_name, options, expected) => {
    const h = new SessionHarness(options);
    await h.engine.start();
    expect(h.state.status).toBe("idle");
    expect(h.state.transitioning).toBeNull();
    expect(h.state.error).toBe(expected.error ?? null);
    if (expected.notice) expect(h.state.notice).toBe(expected.notice);
    const failedAt = Math.max(
      h.log.lastIndexOf("recognizer.start"),
      h.log.lastIndexOf("set_content_protection"),
      h.log.lastIndexOf("show_overlay"),
      h.log.lastIndexOf("audio.startWebViewCapture"),
      h.log.lastIndexOf("audio.startNativeCapture"),
      h.log.lastIndexOf("local_stt_load"),
    );
    expect(h.log.slice(failedAt + 1).filter((c) => c !== "log_event")).toEqual(expected.after);
    expect(h.schedulerCalls.at(-1)).toBe("reset");
    expect(h.log).not.toContain("hide_overlay");
  });

  it("does not stop a native recording that is no longer active", async () => {
    const h = new SessionHarness({ answers: { show_overlay: fails("x"), native_recording_is_active: returns(false) } });
    await h.engine.start();
    expect(h.log.slice(-3)).toEqual(["recognizer.stop", "native_recording_is_active", "capture.stop"]);
  });

  it("stops the elapsed clock of a session that failed at the overlay", async () => {
    const h = new SessionHarness({ answers: { show_overlay: fails("x") } });
    await h.engine.start();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(h.state.elapsed).toBe(0);
    expect(h.events("session:status")).toEqual([]);
  });

  it("lets the next start run", async () => {
    const h = new SessionHarness({ answers: { show_overlay: fails("x") } });
    await h.engine.start();
    h.answers.show_overlay = returns(null);
    await h.engine.start();
    expect(h.state.status).toBe("recording");
    expect(h.state.error).toBeNull();
  });
});

describe("stop", () => {
  it.each<[string, SessionHarnessOptions, string[]]>([
    ["native", {}, ["meter.stop", "recognizer.stop", "native_recording_stop", "capture.stop", "save_transcript", "session_save", "hide_overlay"]],
    [
      "web view",
      { answers: { native_recording_probe: returns(PROBE_UNAVAILABLE) }, recorderBlob: new Blob(["x"], { type: "video/webm;codecs=vp9" }) },
      ["meter.stop", "recognizer.stop", "recorder.stop", "capture.stop", "save_recording", "save_transcript", "session_save", "hide_overlay"],
    ],
  ])("runs every step in order: %s", async (_name, options, order) => {
    const h = new SessionHarness(options);
    await h.engine.start();
    h.line("Расскажите о себе");
    h.clearLog();
    await h.engine.stop();
    expect(h.log).toEqual(order);
    expect(h.state.status).toBe("idle");
    expect(h.lastEvent("session:status")).toEqual({ status: "idle", elapsed: 0, transcribing: false });
    expect(h.state.overlayVisible).toBe(false);
  });

  it("saves the web-view file under the stop's time stamp and keeps the paths", async () => {
    const h = new SessionHarness({
      answers: { native_recording_probe: returns(PROBE_UNAVAILABLE) },
      recorderBlob: new Blob(["x"], { type: "video/mp4" }),
    });
    await h.engine.start();
    h.line("Добрый день");
    await vi.advanceTimersByTimeAsync(3_000);
    await h.engine.stop();
    expect(h.saved[0].fileName).toBe("2026-12-17_10-00-03.mp4");
    expect(h.argsOf("save_transcript")?.fileName).toBe("2026-12-17_10-00-03.md");
    expect(h.state.lastSaved).toEqual({ video: "/videos/2026-12-17_10-00-03.mp4", report: "/transcripts/2026-12-17_10-00-03.md" });
    const record = h.argsOf("session_save")?.record as Record<string, unknown>;
    expect(record.videoPath).toBe("/videos/2026-12-17_10-00-03.mp4");
    expect(record.recordingId).toBeNull();
  });

  it("offers the file as a download when the recordings folder refuses it", async () => {
    const h = new SessionHarness({
      answers: { native_recording_probe: returns(PROBE_UNAVAILABLE), save_recording: fails("диск полон") },
      recorderBlob: new Blob(["x"], { type: "video/webm" }),
    });
    await h.engine.start();
    await h.engine.stop();
    expect(h.downloads).toEqual(["2026-12-17_10-00-00.webm"]);
    expect(h.state.error).toBe("Не удалось сохранить в папку записей, файл ушёл в загрузки: диск полон");
    expect(h.state.lastSaved).toBeNull();
  });

  it.each<[string, unknown, string | null, string | null]>([
    ["completed", NATIVE_RESULT, NATIVE_RESULT.path, null],
    ["abnormal without a reason", { ...NATIVE_RESULT, completed: false }, NATIVE_RESULT.path, "Запись завершилась аварийно; сохранён пригодный фрагмент."],
    ["with an error", { ...NATIVE_RESULT, error: "видеодорожка оборвалась" }, NATIVE_RESULT.path, "видеодорожка оборвалась"],
    ["empty", { ...NATIVE_RESULT, sizeBytes: 0 }, null, null],
  ])("takes the native result: %s", async (_name, result, video, error) => {
    const h = new SessionHarness({ answers: { native_recording_stop: returns(result) } });
    await h.engine.start();
    h.line("Вопрос");
    await h.engine.stop();
    expect((h.argsOf("session_save")?.record as Record<string, unknown>).videoPath).toBe(video);
    expect(h.state.error).toBe(error);
  });

  it("goes on when the native recording does not stop", async () => {
    const h = new SessionHarness({ answers: { native_recording_stop: fails("процесс завис") } });
    await h.engine.start();
    h.line("Вопрос");
    await h.engine.stop();
    expect(h.state.error).toBe("Не удалось штатно завершить запись: процесс завис. Фрагменты сохранены на диске.");
    expect(h.state.status).toBe("idle");
    expect((h.argsOf("session_save")?.record as Record<string, unknown>).videoPath).toBeNull();
  });

  it.each<[string, SessionHarnessOptions, { notice?: string; error?: string }]>([
    ["report", { answers: { save_transcript: fails("нет папки") } }, { notice: "Транскрипт не сохранился в папку: нет папки" }],
    ["record", { answers: { session_save: fails("некорректный id сессии") } }, { error: "Сессия не записана в историю: некорректный id сессии" }],
  ])("reports a failed save of the %s and still ends the session", async (_name, options, expected) => {
    const h = new SessionHarness(options);
    await h.engine.start();
    h.line("Вопрос");
    await h.engine.stop();
    expect(h.state.status).toBe("idle");
    if (expected.notice) expect(h.state.notice).toBe(expected.notice);
    if (expected.error) expect(h.state.error).toBe(expected.error);
  });

  it("stores nothing for an empty session and deletes its draft", async () => {
    const h = new SessionHarness({ answers: { native_recording_stop: returns({ ...NATIVE_RESULT, sizeBytes: 0 }) } });
    await h.engine.start();
    await vi.advanceTimersByTimeAsync(15_000);
    expect(h.log.filter((c) => c === "session_save")).toHaveLength(1);
    await h.engine.stop();
    expect(h.log).not.toContain("save_transcript");
    expect(h.log.filter((c) => c === "session_save")).toHaveLength(1);
    expect(h.argsOf("session_delete")).toEqual({ id: `session-${new Date(2026, 11, 17, 10, 0, 0).getTime()}`, deleteVideo: false });
  });

  it("deletes no draft that was never written", async () => {
    const h = new SessionHarness({ answers: { native_recording_stop: returns({ ...NATIVE_RESULT, sizeBytes: 0 }) } });
    await h.engine.start();
    await h.engine.stop();
    expect(h.log).not.toContain("session_delete");
  });

  it("hands the record to the cabinet when paired and tells where it went", async () => {
    const h = new SessionHarness({ connected: true, uploadResult: { attached: true } });
    await h.engine.start();
    h.line("Вопрос");
    await h.engine.stop();
    await flush();
    expect(h.uploads).toHaveLength(1);
    expect((h.uploads[0] as Record<string, unknown>).kabinetPending).toBe(true);
    expect(h.state.notice).toBe("Запись ушла в кабинет, к собесу.");
  });

  it("leaves the transcript in place until the next start", async () => {
    const h = new SessionHarness();
    await h.engine.start();
    h.line("Вопрос");
    await h.engine.stop();
    expect(h.transcript()).toEqual([{ speaker: "student", text: "Вопрос" }]);
    await h.engine.start();
    expect(h.transcript()).toEqual([]);
  });
});

describe("stop waits for speech still being transcribed", () => {
  it("keeps the last phrase, cut by the stop and transcribed after it", async () => {
    const reply = deferred<void>();
    const h = new SessionHarness({
      onRecognizerStop: (r) => {
        // The open segment is handed on at the stop; its text comes back later.
        r.events.onSegment?.("sent");
        void reply.promise.then(() => {
          r.events.onSegment?.("done");
          r.events.onFinal("и последний вопрос", "student", 2);
        });
      },
    });
    await h.engine.start();
    h.line("Первый вопрос", "student", 2);
    const stopped = h.engine.stop();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(h.log).not.toContain("save_transcript");
    reply.resolve();
    await stopped;
    const record = h.argsOf("session_save")?.record as { transcript: { text: string }[]; reportMd: string; untranscribedSegments?: number };
    expect(record.transcript.map((e) => e.text)).toEqual(["Первый вопрос", "и последний вопрос"]);
    expect(record.reportMd).toContain("и последний вопрос");
    expect(record).not.toHaveProperty("untranscribedSegments");
  });

  it("counts empty and failed transcriptions as answered", async () => {
    const h = new SessionHarness({
      onRecognizerStop: (r) => {
        r.events.onSegment?.("sent");
        r.events.onSegment?.("sent");
        setTimeout(() => r.events.onSegment?.("empty"), 100);
        setTimeout(() => r.events.onSegment?.("error"), 200);
      },
    });
    await h.engine.start();
    h.line("Вопрос");
    const stopped = h.engine.stop();
    await vi.advanceTimersByTimeAsync(200);
    await stopped;
    expect(h.log).toContain("session_save");
    expect(h.argsOf("session_save")?.record).not.toHaveProperty("untranscribedSegments");
  });

  it("saves after 15 s without what is missing, and the record and report say so", async () => {
    const h = new SessionHarness({
      onRecognizerStop: (r) => {
        r.events.onSegment?.("sent");
        r.events.onSegment?.("sent");
        r.events.onSegment?.("done"); // its line never comes (the voice lookup hangs)
      },
    });
    await h.engine.start();
    h.line("Вопрос");
    const stopped = h.engine.stop();
    await vi.advanceTimersByTimeAsync(14_999);
    expect(h.log).not.toContain("session_save");
    await vi.advanceTimersByTimeAsync(1);
    await stopped;
    const record = h.argsOf("session_save")?.record as { untranscribedSegments?: number; reportMd: string };
    expect(record.untranscribedSegments).toBe(2);
    expect(record.reportMd).toContain("_⚠ Не дождались расшифровки фрагментов речи к концу сессии: 2 — их нет в транскрипте._");
    expect(h.commands.some((c) => c.cmd === "log_event" && String(c.args?.message).includes("2 speech segment(s)"))).toBe(true);
  });

  it("drops a line of the old session that comes after the next start", async () => {
    const h = new SessionHarness({
      transcriptionWaitMs: 1_000,
      onRecognizerStop: (r) => {
        r.events.onSegment?.("sent");
      },
    });
    await h.engine.start();
    h.line("Вопрос");
    const stopped = h.engine.stop();
    await vi.advanceTimersByTimeAsync(1_000);
    await stopped;
    const old = h.recognizer;
    await h.engine.start();
    old.events.onSegment?.("done");
    old.events.onFinal("запоздалая фраза", "student", 1);
    old.events.onError?.("старая ошибка");
    expect(h.state.transcript).toEqual([]);
    expect(h.state.diag.done).toBe(0);
    expect(h.state.error).toBeNull();
  });

  it("does not wait when nothing is in flight", async () => {
    const h = new SessionHarness();
    await h.engine.start();
    h.line("Вопрос");
    await h.engine.stop();
    expect(h.log).toContain("session_save");
  });
});

describe("pause and resume", () => {
  it.each<[string, SessionHarnessOptions, string, string]>([
    ["native", {}, "native_recording_pause", "native_recording_resume"],
    ["web view", { answers: { native_recording_probe: returns(PROBE_UNAVAILABLE) } }, "recorder.pause", "recorder.resume"],
  ])("%s: freezes the clock and sends the status", async (_name, options, pause, resume) => {
    const h = new SessionHarness(options);
    await h.engine.start();
    await vi.advanceTimersByTimeAsync(3_000);
    expect(h.state.elapsed).toBe(3);
    h.clearLog();
    await h.engine.togglePause();
    expect(h.log).toEqual([pause]);
    expect(h.state.status).toBe("paused");
    expect(h.lastEvent("session:status")).toEqual({ status: "paused", elapsed: 3, transcribing: false });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(h.state.elapsed).toBe(3);
    await h.engine.togglePause();
    expect(h.log).toEqual([pause, resume]);
    expect(h.lastEvent("session:status")).toEqual({ status: "recording", elapsed: 3, transcribing: true });
    await vi.advanceTimersByTimeAsync(1_000);
    expect(h.lastEvent("session:status")).toEqual({ status: "recording", elapsed: 4, transcribing: true });
  });

  it("keeps transcribing while paused", async () => {
    const h = new SessionHarness({ answers: { native_recording_probe: returns(PROBE_UNAVAILABLE) } });
    await h.engine.start();
    await h.engine.togglePause();
    h.line("всё ещё слышно");
    expect(h.transcript()).toEqual([{ speaker: "student", text: "всё ещё слышно" }]);
    expect(h.log).not.toContain("recognizer.stop");
  });

  it("keeps the status when the recording refuses", async () => {
    const h = new SessionHarness({ answers: { native_recording_pause: fails("нет активной записи") } });
    await h.engine.start();
    await h.engine.togglePause();
    expect(h.state.status).toBe("recording");
    expect(h.state.error).toBe("Пауза записи не сработала: нет активной записи");
    expect(h.state.transitioning).toBeNull();
  });

  it("does nothing while idle", async () => {
    const h = new SessionHarness();
    await h.engine.togglePause();
    await h.engine.stop();
    expect(h.log).toEqual([]);
  });

  it("stops a paused session", async () => {
    const h = new SessionHarness();
    await h.engine.start();
    await h.engine.togglePause();
    h.line("Вопрос");
    await h.engine.stop();
    expect(h.state.status).toBe("idle");
    expect(h.log).toContain("session_save");
  });
});

describe("notices", () => {
  it("clear 5 s after their own setting", async () => {
    const h = new SessionHarness();
    h.engine.showNotice("первая");
    await vi.advanceTimersByTimeAsync(3_000);
    h.engine.showNotice("вторая");
    await vi.advanceTimersByTimeAsync(4_999);
    expect(h.state.notice).toBe("вторая");
    await vi.advanceTimersByTimeAsync(1);
    expect(h.state.notice).toBeNull();
  });
});

describe("the elapsed clock", () => {
  it("ticks every second while recording and sends each tick", async () => {
    const h = new SessionHarness();
    await h.engine.start();
    await vi.advanceTimersByTimeAsync(2_500);
    expect(h.state.elapsed).toBe(2);
    expect(h.events("session:status").slice(-2)).toEqual([
      { status: "recording", elapsed: 1, transcribing: true },
      { status: "recording", elapsed: 2, transcribing: true },
    ]);
    await h.engine.stop();
    await vi.advanceTimersByTimeAsync(3_000);
    expect(h.state.elapsed).toBe(2);
  });
});

describe("the level meter", () => {
  type Levels = { system: number | null; mic: number | null };
  // Reports after the first one; whether each reaches the pages (a state change).
  it.each<[string, Levels[], boolean[]]>([
    ["silence six times a second", [0, 0, 0, 0, 0].map(() => ({ system: 0, mic: 0 })), [false, false, false, false, false]],
    ["a change below what the meter draws", [{ system: 0.004, mic: 0.002 }, { system: 0.0049, mic: 0 }], [false, false]],
    [
      "a change the meter draws",
      [
        { system: 0.5, mic: 0 },
        { system: 0.5, mic: 0.2 },
        { system: 0.5, mic: 0.2 },
      ],
      [true, true, false],
    ],
    ["a side that loses its analyser", [{ system: null, mic: 0 }], [true]],
    ["a reading over full scale after full scale", [{ system: 1, mic: 0 }, { system: 1.7, mic: 0 }], [true, false]],
  ])("%s", async (_name, reports, reached) => {
    const h = new SessionHarness();
    await h.engine.start();
    h.meterReport!({ system: 0, mic: 0 });
    let changes = 0;
    h.engine.subscribe(() => changes++);
    const seen = reports.map((levels) => {
      const before = changes;
      h.meterReport!(levels);
      return changes > before;
    });
    expect(seen).toEqual(reached);
    expect(h.state.audioLevels).toEqual(reports.filter((_, i) => reached[i]).at(-1) ?? { system: 0, mic: 0 });
  });
});

describe("recording problems", () => {
  it.each<[string, [string, unknown][], string | null, string | null]>([
    ["video lost", [["native-recording:video-lost", "кодек упал"]], "Видео перестало записываться: кодек упал. Звук и транскрипт пишутся дальше, видео перезапускается.", null],
    ["video lost then restored", [["native-recording:video-lost", "x"], ["native-recording:video-restored", null]], null, "Видео снова записывается. В записи останется пропуск на пару секунд."],
    ["unavailable", [["native-recording:video-unavailable", "нет дисплея"]], "Видео не записывается: нет дисплея. Звук и транскрипт сохраняются.", null],
    [
      "capture failed then restored",
      [["native-recording:video-lost", "x"], ["native-recording:capture-failed", "диск полон"], ["native-recording:video-restored", null]],
      "Запись остановилась: диск полон. Нажмите «Стоп» — всё записанное до этого момента сохранится.",
      "Видео снова записывается. В записи останется пропуск на пару секунд.",
    ],
    ["audio format", [["native-audio-format-error", "неверная частота"]], "неверная частота", null],
  ])("%s", async (_name, events, error, notice) => {
    const h = new SessionHarness();
    await h.engine.mount();
    for (const [event, payload] of events) h.deliver(event, payload);
    expect(h.state.error).toBe(error);
    expect(h.state.notice).toBe(notice);
  });
});
