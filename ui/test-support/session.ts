/**
 * Recording fakes for the session engine: every command, capture step and recognizer call goes
 * into one ordered log, so that a test can state the exact order of a start or a stop.
 */
import { defaultSettings, type Settings } from "../assistant/settings";
import type { NativeRecordingStarted, PlatformInfo } from "../bridge/types";
import { SessionEngine, type SessionEngineDeps } from "../session/engine";
import type {
  CaptureOptions,
  HintResult,
  AnswerResult,
  HintSchedulerDeps,
  LiveCapture,
  PromptContext,
  QuestionRules,
  TranscriberEvents,
} from "../session/ports";
import type { TranscriptEntry } from "../session/records";

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** An answer: a value, `{ error }` (a rejection with that string), a deferred, or a function of the args. */
export type Answer =
  | { error: unknown }
  | { pending: Deferred<unknown> }
  | { fn: (args: Record<string, unknown> | undefined) => unknown }
  | { value: unknown };

export const fails = (error: unknown): Answer => ({ error });
export const returns = (value: unknown): Answer => ({ value });

export interface FakeCapture extends LiveCapture {
  stopped: number;
}

export interface FakeRecognizer {
  events: TranscriberEvents;
  settings: Settings;
  triggers: number;
  stopImpl: () => Promise<void>;
}

export interface SessionHarnessOptions {
  inShell?: boolean;
  platform?: Partial<PlatformInfo> | null;
  settings?: Partial<Settings>;
  answers?: Record<string, Answer>;
  /** The native start's result, or an answer for it. */
  nativeStart?: Answer;
  webViewStart?: Answer;
  nativeStarted?: Partial<NativeRecordingStarted>;
  webViewCapture?: Partial<LiveCapture>;
  recognizerStart?: Answer;
  /** Called when the recognizer stops; may hand on segments through its events first. */
  onRecognizerStop?: (r: FakeRecognizer) => Promise<void> | void;
  recorderBlob?: Blob;
  connected?: boolean;
  uploadResult?: { attached: boolean } | null;
  accumulationDue?: boolean;
  transcriptionWaitMs?: number;
  /** Real question rules and scheduler in place of the recording fakes. */
  rules?: QuestionRules;
  /** The store's refusal of every settings read. */
  settingsLoadError?: string;
}

export const PROBE_AVAILABLE = {
  backend: "x11",
  available: true,
  enginePath: "/usr/bin/ffmpeg",
  encoders: ["libx264", "aac"],
  displays: [{ index: 1, id: 7, name: "HDMI-1", x: 0, y: 0, width: 1920, height: 1080, primary: false }],
  message: null,
};

export const PROBE_UNAVAILABLE = { ...PROBE_AVAILABLE, available: false, message: "нет X-сервера" };

export const NATIVE_STARTED: NativeRecordingStarted = {
  id: "2026-12-17_10-00-00",
  backend: "x11",
  videoPath: "/videos/2026-12-17_10-00-00.mp4",
  manifestPath: "/videos/m.json",
  encoder: "libx264",
  width: 1280,
  height: 720,
  audioPaths: [],
  hasSystemAudio: true,
  hasMicAudio: true,
};

export const NATIVE_RESULT = {
  id: NATIVE_STARTED.id,
  path: "/videos/2026-12-17_10-00-00.mp4",
  manifestPath: "/videos/m.json",
  completed: true,
  sizeBytes: 1000,
  error: null,
};

async function settle(answer: Answer, args?: Record<string, unknown>): Promise<unknown> {
  if ("error" in answer) throw answer.error;
  if ("pending" in answer) return answer.pending.promise;
  if ("fn" in answer) return answer.fn(args);
  return answer.value;
}

export class SessionHarness {
  /** Every call in order: command names as they are, other steps as "area.step". */
  readonly log: string[] = [];
  readonly commands: { cmd: string; args?: Record<string, unknown> }[] = [];
  readonly emitted: { event: string; payload: unknown }[] = [];
  readonly listeners = new Map<string, ((payload: unknown) => void)[]>();
  readonly registered: string[] = [];
  readonly answers: Record<string, Answer>;
  readonly captures: FakeCapture[] = [];
  readonly captureOptions: CaptureOptions[] = [];
  readonly recognizers: FakeRecognizer[] = [];
  /** What the running level meter reports to the engine (null while none runs). */
  meterReport: ((levels: { system: number | null; mic: number | null }) => void) | null = null;
  readonly schedulerCalls: string[] = [];
  schedulerDeps: HintSchedulerDeps | null = null;
  readonly saved: { blob: Blob; fileName: string }[] = [];
  readonly downloads: string[] = [];
  readonly appearances: unknown[] = [];
  readonly settingSaves: [string, unknown][] = [];
  readonly hintRequests: { slot: unknown; context: PromptContext; onPartial?: (items: string[]) => void; reply: Deferred<HintResult> }[] = [];
  readonly answerRequests: {
    slot: unknown;
    question: string;
    images: string[];
    context: PromptContext;
    onText?: (text: string) => void;
    reply: Deferred<AnswerResult>;
  }[] = [];
  readonly uploads: unknown[] = [];
  readonly dueCalls: { lines: number; mark: number; lastHintAt: number; now: number }[] = [];
  options: SessionHarnessOptions;
  storedSettings: Settings;
  engine: SessionEngine;

  constructor(options: SessionHarnessOptions = {}) {
    this.options = options;
    this.answers = {
      native_recording_probe: returns(PROBE_AVAILABLE),
      native_recording_stop: returns(NATIVE_RESULT),
      native_recording_is_active: returns(true),
      save_transcript: { fn: (a) => `/transcripts/${String(a?.fileName)}` },
      toggle_overlay: returns(true),
      native_recording_recover: returns([]),
      session_list: returns([]),
      get_hotkey_failures: returns({}),
      is_overlay_visible: returns(false),
      diarize_status: returns({ downloaded: true, sizeMb: 1, path: "" }),
      ...options.answers,
    };
    this.storedSettings = { ...defaultSettings(), installId: "install-1", ...options.settings };
    this.engine = new SessionEngine(this.deps());
  }

  private deps(): SessionEngineDeps {
    const h = this;
    const o = this.options;
    return {
      commands: {
        async invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
          h.log.push(cmd);
          h.commands.push({ cmd, args });
          const answer = h.answers[cmd];
          return (answer ? await settle(answer, args) : null) as T;
        },
        async saveRecording(blob: Blob, fileName: string) {
          h.log.push("save_recording");
          h.commands.push({ cmd: "save_recording", args: { fileName } });
          h.saved.push({ blob, fileName });
          const answer = h.answers.save_recording;
          return answer ? String(await settle(answer)) : `/videos/${fileName}`;
        },
      },
      events: {
        emit(event, payload) {
          h.emitted.push({ event, payload });
        },
        async on(event, handler) {
          h.registered.push(event);
          const list = h.listeners.get(event) ?? [];
          const fn = handler as (payload: unknown) => void;
          list.push(fn);
          h.listeners.set(event, list);
          return () => h.listeners.set(event, (h.listeners.get(event) ?? []).filter((f) => f !== fn));
        },
      },
      clock: { now: () => Date.now() },
      timers: {
        setTimeout: (fn, ms) => setTimeout(fn, ms),
        clearTimeout: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
        setInterval: (fn, ms) => setInterval(fn, ms),
        clearInterval: (t) => clearInterval(t as ReturnType<typeof setInterval>),
      },
      settings: {
        load: async () => {
          if (o.settingsLoadError !== undefined) throw o.settingsLoadError;
          return { ...h.storedSettings };
        },
        save: async (key, value) => {
          h.settingSaves.push([key, value]);
          (h.storedSettings as unknown as Record<string, unknown>)[key] = value;
        },
      },
      // The harness starts from the stored settings, as a page does once they are loaded.
      defaultSettings: () => ({ ...h.storedSettings }),
      platform: {
        peek: () =>
          o.platform === null
            ? null
            : ({
                os: "linux",
                nativeRecording: true,
                virtualCursor: false,
                translated: false,
                webviewSystemAudio: true,
                sttProvider: "cpu",
                permissions: [],
                ...o.platform,
              } as PlatformInfo),
      },
      audio: {
        startNativeCapture: async (options) => {
          h.log.push("audio.startNativeCapture");
          h.captureOptions.push(options);
          if (o.nativeStart) await settle(o.nativeStart);
          return h.makeCapture({
            nativeRecording: { ...NATIVE_STARTED, ...o.nativeStarted },
            hasSystemAudio: o.nativeStarted?.hasSystemAudio ?? true,
          });
        },
        startWebViewCapture: async (options) => {
          h.log.push("audio.startWebViewCapture");
          h.captureOptions.push(options);
          if (o.webViewStart) await settle(o.webViewStart);
          return h.makeCapture({
            nativeRecording: null,
            recordingStream: {} as MediaStream,
            hasSystemAudio: true,
            ...o.webViewCapture,
          });
        },
        createRecorder: () => ({
          start: (_stream, _onError, opts) => {
            h.log.push(`recorder.start ${opts.videoBitsPerSecond}/${opts.audioBitsPerSecond}`);
          },
          pause: () => h.log.push("recorder.pause"),
          resume: () => h.log.push("recorder.resume"),
          stop: async () => {
            h.log.push("recorder.stop");
            return o.recorderBlob ?? new Blob([], { type: "video/webm" });
          },
        }),
        webViewVideoBitrate: (height, fps) => height * 1000 + fps,
        recordingExtension: (mime) => (mime.includes("mp4") ? "mp4" : "webm"),
        downloadBlob: (_blob, name) => {
          h.log.push("audio.downloadBlob");
          h.downloads.push(name);
        },
        startLevelMeter: (_analysers, onLevels) => {
          h.log.push("meter.start");
          h.meterReport = onLevels;
          return () => h.log.push("meter.stop");
        },
      },
      createTranscriber: (_capture, settings, events) => {
        h.log.push("recognizer.create");
        const r: FakeRecognizer = { events, settings, triggers: 0, stopImpl: async () => {} };
        h.recognizers.push(r);
        return {
          start: async () => {
            h.log.push("recognizer.start");
            if (o.recognizerStart) await settle(o.recognizerStart);
          },
          stop: async () => {
            h.log.push("recognizer.stop");
            await o.onRecognizerStop?.(r);
          },
          trigger: () => {
            r.triggers += 1;
          },
        };
      },
      rules: o.rules ?? {
        withinBudget: (spent, budget) => budget === 0 || spent < budget,
        enoughContext: () => true,
        accumulationDue: (lines, mark, lastHintAt, now) => {
          h.dueCalls.push({ lines: lines.length, mark, lastHintAt, now });
          return h.options.accumulationDue ?? false;
        },
        detectQuestion: async () => true,
        createScheduler: (deps) => {
          h.schedulerDeps = deps;
          return {
            line: () => h.schedulerCalls.push("line"),
            activity: (speaking) => h.schedulerCalls.push(`activity ${speaking}`),
            idle: () => h.schedulerCalls.push("idle"),
            reset: () => h.schedulerCalls.push("reset"),
          };
        },
      },
      assistant: {
        requestHints: (slot, context, onPartial) => {
          const reply = deferred<HintResult>();
          h.hintRequests.push({ slot, context, onPartial, reply });
          return reply.promise;
        },
        requestAnswer: (slot, question, images, context, onText) => {
          const reply = deferred<AnswerResult>();
          h.answerRequests.push({ slot, question, images, context, onText, reply });
          return reply.promise;
        },
        imageDefaultQuestion: "ВОПРОС ПО СКРИНШОТУ",
      },
      applyAppearance: (a) => h.appearances.push(a),
      inShell: () => o.inShell ?? true,
      kabinet: {
        connected: () => o.connected ?? false,
        bindSession: (requested) => ({ stageId: requested, context: requested ? `этап ${requested}` : "" }),
        upload: async (record) => {
          h.uploads.push(record);
          return o.uploadResult ?? null;
        },
      },
      media: {
        audioInputs: async () => [
          { deviceId: "default", label: "" },
          { deviceId: "usb", label: "USB" },
        ],
      },
      randomUUID: () => "uuid-1",
      transcriptionWaitMs: o.transcriptionWaitMs,
    };
  }

  makeCapture(extra: Partial<LiveCapture>): FakeCapture {
    const h = this;
    const capture: FakeCapture = {
      nativeRecording: null,
      recordingStream: null,
      hasSystemAudio: true,
      systemAnalyser: {},
      micAnalyser: {},
      stopped: 0,
      stop() {
        h.log.push("capture.stop");
        capture.stopped += 1;
      },
      ...extra,
    } as FakeCapture;
    this.captures.push(capture);
    return capture;
  }

  get state() {
    return this.engine.getState();
  }

  get recognizer(): FakeRecognizer {
    const r = this.recognizers.at(-1);
    if (!r) throw new Error("no recognizer was made");
    return r;
  }

  /** Delivers an event from another window or the shell. */
  deliver(event: string, payload?: unknown): void {
    for (const fn of this.listeners.get(event) ?? []) fn(payload);
  }

  events(name: string): unknown[] {
    return this.emitted.filter((e) => e.event === name).map((e) => e.payload);
  }

  lastEvent(name: string): unknown {
    return this.events(name).at(-1);
  }

  argsOf(cmd: string): Record<string, unknown> | undefined {
    return this.commands.filter((c) => c.cmd === cmd).at(-1)?.args;
  }

  clearLog(): void {
    this.log.length = 0;
    this.commands.length = 0;
    this.emitted.length = 0;
  }

  /** Speaks a finished line through the recognizer, as a transcribed segment does. */
  line(text: string, speaker: "coach" | "student" = "student", voice?: number): void {
    const e = this.recognizer.events;
    e.onSegment?.("sent");
    e.onSegment?.("done");
    e.onFinal(text, speaker, voice);
  }

  transcript(): Pick<TranscriptEntry, "speaker" | "text" | "voice" | "marker">[] {
    return this.state.transcript.map(({ speaker, text, voice, marker }) => {
      const e: Pick<TranscriptEntry, "speaker" | "text" | "voice" | "marker"> = { speaker, text };
      if (voice !== undefined) e.voice = voice;
      if (marker) e.marker = marker;
      return e;
    });
  }
}

/** Lets every pending promise callback run (no timers move). */
export async function flush(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
