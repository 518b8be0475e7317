/**
 * The interview session of the control panel: one controller that owns the capture, the
 * recognizer, the transcript with its hints and answers, the counters, autosave, the final save,
 * recovery on mount and the close handshake, and sends the session events to the other windows.
 * It knows no framework: the React provider subscribes to its state and calls its operations.
 */
import { slotAt, modelLabel } from "../assistant/models";
import type { Settings } from "../assistant/settings";
import type { NativeRecordingResult, NativeRecordingSupport } from "../bridge/types";
import { errorText } from "../kit/errors";
import { clockTime, formatElapsedLong } from "../kit/format";
import { newId } from "../kit/id";
import type {
  AppearanceValues,
  AudioLevels,
  Assistant,
  BrowserMedia,
  CaptureOptions,
  Clock,
  CommandBridge,
  CreateTranscriber,
  EventBus,
  HintSchedulerLike,
  KabinetLink,
  LiveAudio,
  LiveCapture,
  PlatformSource,
  PromptContext,
  QuestionRules,
  SettingsStore,
  TimerHandle,
  Timers,
  Transcriber,
  WebViewRecorderLike,
} from "./ports";
import { NO_KABINET } from "./ports";
import {
  answerWithoutPreviews,
  pendingAnswer,
  sessionIdFor,
  suggestionItems,
  type AssistantAnswer,
  type SessionRecord,
  type SuggestionItem,
  type TranscriptEntry,
} from "./records";
import { autosaveSignature, buildReport, buildSessionRecord, fileStamp, parseUsage, type SessionValues } from "./report";
import { recoverInterruptedRecordings } from "./recovery";
import { LOG, TEXT } from "./texts";

export type SessionStatus = "idle" | "recording" | "paused";
export type Transition = "start" | "stop" | "pause" | null;

export interface SessionDiag {
  vad: true | null;
  sent: number;
  done: number;
  empty: number;
  errors: number;
  noise: { mic: number | null; system: number | null };
}

export interface AutoSuggestUsage {
  requests: number;
  costRub: number;
  promptTokens: number;
  cachedTokens: number;
}

export interface MicDevice {
  id: string;
  name: string;
  isDefault: boolean;
}

export interface SessionState {
  ready: boolean;
  settings: Settings;
  status: SessionStatus;
  transitioning: Transition;
  elapsed: number;
  transcript: TranscriptEntry[];
  interim: string;
  suggestions: SuggestionItem[];
  suggestionsLog: SuggestionItem[];
  generating: boolean;
  overlayVisible: boolean;
  clickThrough: boolean;
  contentProtection: boolean;
  audioLevels: AudioLevels;
  micDevices: MicDevice[];
  lastSaved: { video: string; report?: string } | null;
  diag: SessionDiag;
  notice: string | null;
  speakerNames: Record<string, string>;
  autoSuggest: boolean;
  autoSuggestUsage: AutoSuggestUsage;
  sessionSpendRub: number;
  activeSlot: number;
  sessionNotes: string;
  callContext: string;
  answers: AssistantAnswer[];
  pendingSnips: string[];
  hotkeyFailures: Record<string, string>;
  error: string | null;
  /** Set by the first close request; the page then shows the closing screen. */
  closing: boolean;
}

export interface SessionEngineDeps {
  commands: CommandBridge;
  events: EventBus;
  clock: Clock;
  timers: Timers;
  settings: SettingsStore;
  defaultSettings: () => Settings;
  platform: PlatformSource;
  audio: LiveAudio;
  createTranscriber: CreateTranscriber;
  rules: QuestionRules;
  assistant: Assistant;
  applyAppearance: (appearance: AppearanceValues) => void;
  inShell: () => boolean;
  kabinet?: KabinetLink;
  media?: BrowserMedia;
  randomUUID?: () => string;
  /** How long stop waits for transcriptions still in flight before it saves without them. */
  transcriptionWaitMs?: number;
}

export const NOTICE_MS = 5_000;
export const ELAPSED_TICK_MS = 1_000;
export const AUTOSAVE_MS = 15_000;
export const STREAM_THROTTLE_MS = 60;
export const TRANSCRIPTION_WAIT_MS = 15_000;
export const CLOSE_POLL_MS = 100;
export const CLOSE_MAX_POLLS = 1_800;
export const MAX_SNIPS = 4;
export const SUGGESTION_LOG_SENT = 24;
const EXPAND_LIMIT = 160;

export const INITIAL_DIAG: Readonly<SessionDiag> = Object.freeze({
  vad: null,
  sent: 0,
  done: 0,
  empty: 0,
  errors: 0,
  noise: Object.freeze({ mic: null, system: null }) as SessionDiag["noise"],
});

const ZERO_USAGE: Readonly<AutoSuggestUsage> = Object.freeze({ requests: 0, costRub: 0, promptTokens: 0, cachedTokens: 0 });

/** The line of the closing screen: saving while a session runs, then closing. */
export function closingMessage(status: SessionStatus): string {
  return status === "idle" ? TEXT.closingIdle : TEXT.closingBusy;
}

/** "{error}" of the start, stop and pause messages: a native string unchanged, else name and message. */
export function failureText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error && typeof error === "object" && "message" in error) {
    const name = "name" in error && typeof error.name === "string" ? error.name : "Error";
    return `${name}: ${String((error as { message: unknown }).message)}`;
  }
  return errorText(error);
}

function isCancellation(error: unknown, text: string): boolean {
  return text.includes("NotAllowedError") || text.includes("AbortError") || text.includes(TEXT.cancelled) ||
    (error instanceof Error && (error.name === "NotAllowedError" || error.name === "AbortError"));
}

/** A trailing throttle on the engine's timers: at most one run per interval, and one after the last call. */
function trailing(timers: Timers, ms: number, fn: () => void): { arm(): void; cancel(): void } {
  let handle: TimerHandle | null = null;
  return {
    arm() {
      if (handle !== null) return;
      handle = timers.setTimeout(() => {
        handle = null;
        fn();
      }, ms);
    },
    cancel() {
      if (handle !== null) timers.clearTimeout(handle);
      handle = null;
    },
  };
}

type Listener = () => void;

export class SessionEngine {
  private state: SessionState;
  private readonly listeners = new Set<Listener>();
  private readonly deps: SessionEngineDeps;
  private readonly kabinet: KabinetLink;

  private transition: Transition = null;
  private sessionGeneration = 0;
  private startedAtMs = 0;
  private capture: LiveCapture | null = null;
  private recorder: WebViewRecorderLike | null = null;
  private recognizer: Transcriber | null = null;
  private recordingId: string | null = null;
  private boundStageId: string | null = null;
  private kabinetContext = "";
  private autosave: { saving: Promise<void> | null; signature: string; saved: boolean } = {
    saving: null,
    signature: "",
    saved: false,
  };
  private lastVideoProblem: string | null = null;

  private clockTimer: TimerHandle | null = null;
  private autosaveTimer: TimerHandle | null = null;
  private noticeTimer: TimerHandle | null = null;
  private stopMeter: (() => void) | null = null;

  private hintSummary = "";
  private coverageMark = 0;
  private lastHintAt = 0;
  private hintRunning = false;
  private lastOtherVoice: number | null = null;
  private readonly scheduler: HintSchedulerLike;

  /** Transcriptions handed on but not yet answered (the segment's line may still come). */
  private inFlight = { sent: 0, settled: 0, doneAwaitingLine: 0 };
  private inFlightWaiters: (() => void)[] = [];
  private untranscribed = 0;

  private unlisten: (() => void)[] = [];
  private listening = false;
  private listenCycle = 0;
  private mounted = false;
  private disposed = false;

  constructor(deps: SessionEngineDeps) {
    this.deps = deps;
    this.kabinet = deps.kabinet ?? NO_KABINET;
    const settings = deps.defaultSettings();
    this.state = {
      ready: false,
      settings,
      status: "idle",
      transitioning: null,
      elapsed: 0,
      transcript: [],
      interim: "",
      suggestions: [],
      suggestionsLog: [],
      generating: false,
      overlayVisible: false,
      clickThrough: false,
      contentProtection: settings.contentProtection,
      audioLevels: { system: null, mic: null },
      micDevices: [],
      lastSaved: null,
      diag: { ...INITIAL_DIAG, noise: { mic: null, system: null } },
      notice: null,
      speakerNames: {},
      autoSuggest: false,
      autoSuggestUsage: { ...ZERO_USAGE },
      sessionSpendRub: 0,
      activeSlot: settings.activeSlot,
      sessionNotes: "",
      callContext: "",
      answers: [],
      pendingSnips: [],
      hotkeyFailures: {},
      error: null,
      closing: false,
    };
    const { timers, clock } = deps;
    this.scheduler = deps.rules.createScheduler({
      now: () => clock.now(),
      setTimer: (fn, ms) => timers.setTimeout(fn, ms),
      clearTimer: (h) => timers.clearTimeout(h),
      lines: () => this.state.transcript,
      enabled: () => this.state.autoSuggest && this.withinBudget(),
      generating: () => this.hintRunning,
      enoughContext: (transcript) => deps.rules.enoughContext(transcript),
      accumulationDue: (transcript) => this.accumulationDue(transcript),
      detect: (lines) => deps.rules.detectQuestion(lines, this.state.settings.questionDetector),
      suggest: () => void this.requestSuggestions("auto"),
    });
  }

  // ---- state -------------------------------------------------------------------------------

  getState = (): SessionState => this.state;

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<SessionState>): void {
    this.state = { ...this.state, ...patch };
    if (patch.settings) this.state.contentProtection = patch.settings.contentProtection;
    for (const l of [...this.listeners]) l();
  }

  private emit(event: string, payload?: unknown): void {
    try {
      this.deps.events.emit(event, payload);
    } catch {
      // Events are not acknowledged; a failure to send is not reported.
    }
  }

  private call<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
    return this.deps.commands.invoke<T>(cmd, args);
  }

  private fire(cmd: string, args?: Record<string, unknown>): void {
    this.call(cmd, args).catch(() => {});
  }

  private log(message: string): void {
    this.fire("log_event", { message });
  }

  private now(): number {
    return this.deps.clock.now();
  }

  /** Shows a notice; it clears itself 5 s after it was set unless a newer one replaced it. */
  showNotice(text: string): void {
    if (this.noticeTimer !== null) this.deps.timers.clearTimeout(this.noticeTimer);
    this.set({ notice: text });
    this.noticeTimer = this.deps.timers.setTimeout(() => {
      this.noticeTimer = null;
      this.set({ notice: null });
    }, NOTICE_MS);
  }

  private setError(text: string | null): void {
    this.set({ error: text });
  }

  private setTransition(t: Transition): void {
    this.transition = t;
    this.set({ transitioning: t });
  }

  private setStatus(status: SessionStatus): void {
    const was = this.state.status;
    this.set({ status });
    if (was === "idle" && status !== "idle" && this.autosaveTimer === null) {
      this.autosaveTimer = this.deps.timers.setInterval(() => void this.autosaveDraft(), AUTOSAVE_MS);
    } else if (status === "idle" && this.autosaveTimer !== null) {
      this.deps.timers.clearInterval(this.autosaveTimer);
      this.autosaveTimer = null;
    }
  }

  private sendStatus(): void {
    const { status, elapsed } = this.state;
    this.emit("session:status", { status, elapsed, transcribing: status === "recording" });
  }

  private startClock(): void {
    this.stopClock();
    this.clockTimer = this.deps.timers.setInterval(() => {
      this.set({ elapsed: this.state.elapsed + 1 });
      this.emit("session:status", { status: "recording", elapsed: this.state.elapsed, transcribing: true });
    }, ELAPSED_TICK_MS);
  }

  private stopClock(): void {
    if (this.clockTimer !== null) this.deps.timers.clearInterval(this.clockTimer);
    this.clockTimer = null;
  }

  private stopLevelMeter(): void {
    const stop = this.stopMeter;
    this.stopMeter = null;
    if (stop) {
      stop();
      this.set({ audioLevels: { system: null, mic: null } });
    }
  }

  /**
   * The meters draw whole per cents: a reading that shows the same as the last one (silence, a
   * steady tone) changes no state, so the pages are not drawn again six times a second for it.
   */
  private showLevels(levels: AudioLevels): void {
    const shown = (v: number | null) => (v === null ? null : Math.round(Math.min(1, Math.max(0, v)) * 100));
    const was = this.state.audioLevels;
    if (shown(levels.system) === shown(was.system) && shown(levels.mic) === shown(was.mic)) return;
    this.set({ audioLevels: levels });
  }

  private sessionValues(): SessionValues {
    const s = this.state;
    return {
      transcript: s.transcript,
      suggestionsLog: s.suggestionsLog,
      answers: s.answers,
      speakerNames: s.speakerNames,
      callContext: s.callContext,
      sessionNotes: s.sessionNotes,
      untranscribed: this.untranscribed,
    };
  }

  // ---- start ---------------------------------------------------------------------------------

  start = async (): Promise<void> => {
    if (this.state.status !== "idle" || this.transition) return;
    this.setTransition("start");
    this.setError(null);
    try {
      await this.runStart();
    } catch (error) {
      const text = failureText(error);
      if (isCancellation(error, text)) this.showNotice(TEXT.cancelled);
      else this.setError(TEXT.startFailed(text));
      await this.teardownCapture();
      this.recorder = null;
      this.setStatus("idle");
    } finally {
      this.setTransition(null);
    }
  };

  private async runStart(): Promise<void> {
    const { deps } = this;
    const inShell = deps.inShell();

    const bound = this.kabinet.bindSession(this.boundStageId, this.now());
    this.boundStageId = bound.stageId;
    this.kabinetContext = bound.context;
    this.fire("kabinet_prompt_hide");

    const s: Settings = { ...this.state.settings };

    try {
      await this.call("diarize_load");
      await this.call("diarize_reset");
      this.set({ speakerNames: {} });
      this.emit("session:speaker-names", {});
    } catch (error) {
      this.showNotice(TEXT.diarizeUnavailable(failureText(error)));
    }

    if (s.questionDetector === "llm") {
      this.call("qdetect_load").catch((error) => this.showNotice(TEXT.qdetectFailed(failureText(error))));
    }

    if (s.transcriptionEngine === "local") {
      this.set({ interim: TEXT.localModelLoading });
      const common = { language: s.sttLanguage, numThreads: s.localSttThreads, provider: s.localSttProvider };
      const args = s.localSttCustomDir ? { dir: s.localSttCustomDir, ...common } : { modelId: s.localSttModelId, ...common };
      try {
        await this.call("local_stt_load", args);
      } finally {
        this.set({ interim: "" });
      }
    }

    const options: CaptureOptions = { audioSource: s.audioSource, frameRate: s.videoFrameRate, maxHeight: s.videoMaxHeight };
    if (s.micDeviceId) options.micDeviceId = s.micDeviceId;

    let probe: NativeRecordingSupport | null = null;
    if (inShell) {
      try {
        probe = await this.call<NativeRecordingSupport>("native_recording_probe");
      } catch {
        probe = null;
      }
    }
    const display = s.recordingDisplay ? probe?.displays?.find((d) => d.name === s.recordingDisplay) : undefined;

    this.log(
      probe?.available
        ? LOG.nativeProbe(probe.backend, probe.enginePath, probe.encoders ?? [])
        : LOG.fallback(probe?.message || LOG.probeUnavailable),
    );

    let capture: LiveCapture;
    if (probe?.available) {
      const nativeOptions: CaptureOptions = {
        ...options,
        quality: s.videoQuality,
        audioCleanup: s.recordingAudioCleanup,
        askForSource: s.recordingSource === "ask",
      };
      if (display) nativeOptions.displayIndex = display.index;
      try {
        capture = await deps.audio.startNativeCapture(nativeOptions);
      } catch (error) {
        const text = failureText(error);
        this.log(LOG.nativeStartFailed(text));
        if (deps.platform.peek()?.os === "macos") throw error;
        this.showNotice(TEXT.nativeStartFailedNotice(text));
        capture = await deps.audio.startWebViewCapture(options);
      }
    } else {
      capture = await deps.audio.startWebViewCapture(options);
    }
    this.capture = capture;

    this.resetSessionState();
    this.startedAtMs = this.now();
    this.recordingId = capture.nativeRecording?.id ?? null;
    this.autosave.signature = "";
    this.autosave.saved = false;

    const platform = deps.platform.peek();
    if (inShell && platform?.nativeRecording && !probe?.available) {
      this.showNotice(TEXT.nativeUnavailable(probe?.message ?? null));
    }

    if (s.audioSource !== "mic" && !capture.hasSystemAudio) {
      const tail = capture.systemAudioError
        ? capture.systemAudioError
        : platform && platform.webviewSystemAudio === false
          ? TEXT.noSystemAudioPermission
          : TEXT.noSystemAudioRestart;
      this.setError(`${TEXT.noSystemAudioLead} ${tail}`);
    }

    this.stopMeter = deps.audio.startLevelMeter(
      { systemAnalyser: capture.systemAnalyser, micAnalyser: capture.micAnalyser },
      (levels) => this.showLevels(levels),
    );
    if (capture.recordingStream) {
      const recorder = deps.audio.createRecorder();
      this.recorder = recorder;
      recorder.start(capture.recordingStream, (text) => this.setError(text), {
        videoBitsPerSecond: deps.audio.webViewVideoBitrate(s.videoMaxHeight, s.videoFrameRate),
        audioBitsPerSecond: Math.max(64, s.audioBitrateKbps) * 1000,
      });
    }
    this.set({ diag: { ...INITIAL_DIAG, noise: { mic: null, system: null } } });
    this.inFlight = { sent: 0, settled: 0, doneAwaitingLine: 0 };
    this.untranscribed = 0;

    const generation = this.sessionGeneration;
    const mine = () => generation === this.sessionGeneration;
    // A recognizer outlives its session by the bounded wait of the stop at most; whatever it
    // still reports once the next session has begun belongs to the old one and is dropped.
    const recognizer = deps.createTranscriber(capture, s, {
      onFinal: (text, speaker, voice) => {
        if (!mine()) return;
        this.lineArrived();
        this.addFinalLine(text, speaker, voice ?? undefined);
      },
      onActivity: (speaking, speaker) => {
        if (mine() && speaker !== "coach") this.scheduler.activity(speaking);
      },
      onInterim: (text) => {
        if (!mine()) return;
        this.set({ interim: text });
        this.emit("session:interim", text);
      },
      onError: (text) => {
        if (mine()) this.setError(text);
      },
      onVad: (on) => {
        if (mine()) this.set({ diag: { ...this.state.diag, vad: on ? true : null } });
      },
      onSegment: (kind) => {
        if (!mine()) return;
        this.segmentOutcome(kind);
        const key = kind === "error" ? "errors" : kind;
        this.set({ diag: { ...this.state.diag, [key]: this.state.diag[key] + 1 } });
      },
      onNoiseFloor: (speaker, level) => {
        if (!mine()) return;
        const noise = { ...this.state.diag.noise, [speaker === "coach" ? "mic" : "system"]: level };
        this.set({ diag: { ...this.state.diag, noise } });
      },
    });
    this.recognizer = recognizer;
    await recognizer.start();

    this.set({ elapsed: 0 });
    this.setStatus("recording");
    this.startClock();
    await this.call("set_content_protection", { enabled: s.contentProtection });
    await this.call("show_overlay");
    this.set({ overlayVisible: true });
    this.emit("session:active-model", modelLabel(slotAt(s.modelSlots, this.state.activeSlot)));
    this.emit("session:context", this.state.callContext);
    this.sendStatus();
  }

  private async teardownCapture(): Promise<void> {
    this.stopClock();
    this.stopLevelMeter();
    const recognizer = this.recognizer;
    this.recognizer = null;
    if (recognizer) {
      try {
        await recognizer.stop();
      } catch {
        // The recognizer is being thrown away; its failure changes nothing.
      }
    }
    this.scheduler.reset();
    const recorder = this.recorder;
    if (recorder) recorder.stop().catch(() => {});
    const capture = this.capture;
    this.capture = null;
    if (capture?.nativeRecording) {
      try {
        if (await this.call<boolean>("native_recording_is_active")) await this.call("native_recording_stop");
      } catch {
        // Nothing more can be done for a recording that would not stop; the shell ends it at exit.
      }
    }
    if (capture) {
      try {
        capture.stop();
      } catch {
        // Closing an audio graph that is already gone.
      }
    }
  }

  private resetSessionState(): void {
    this.sessionGeneration += 1;
    this.hintSummary = "";
    this.coverageMark = 0;
    this.lastOtherVoice = null;
    this.set({
      transcript: [],
      interim: "",
      suggestions: [],
      suggestionsLog: [],
      autoSuggestUsage: { ...ZERO_USAGE },
      sessionSpendRub: 0,
      answers: [],
      pendingSnips: [],
      speakerNames: {},
      elapsed: 0,
    });
    this.emit("session:answers", []);
    this.emit("session:snip-attachment", 0);
    this.lastHintAt = this.state.autoSuggest ? this.now() : 0;
    this.scheduler.reset();
    this.emit("session:interim", "");
    this.emit("session:transcript", null);
    this.emit("session:suggestion-state", this.suggestionState([], false));
    this.emit("session:speaker-names", {});
  }

  // ---- transcriptions in flight ----------------------------------------------------------------

  private segmentOutcome(kind: string): void {
    if (kind === "sent") this.inFlight.sent += 1;
    else if (kind === "done") this.inFlight.doneAwaitingLine += 1;
    else this.settleOne();
  }

  private lineArrived(): void {
    if (this.inFlight.doneAwaitingLine > 0) {
      this.inFlight.doneAwaitingLine -= 1;
      this.settleOne();
    }
  }

  private settleOne(): void {
    this.inFlight.settled += 1;
    if (this.pendingTranscriptions() === 0) {
      const waiters = this.inFlightWaiters;
      this.inFlightWaiters = [];
      for (const w of waiters) w();
    }
  }

  private pendingTranscriptions(): number {
    return Math.max(0, this.inFlight.sent - this.inFlight.settled);
  }

  /** Resolves to how many transcriptions are still missing when they all came or the wait ran out. */
  private waitForTranscriptions(): Promise<number> {
    if (this.pendingTranscriptions() === 0) return Promise.resolve(0);
    const limit = this.deps.transcriptionWaitMs ?? TRANSCRIPTION_WAIT_MS;
    return new Promise((resolve) => {
      const timer = this.deps.timers.setTimeout(() => {
        this.inFlightWaiters = this.inFlightWaiters.filter((w) => w !== done);
        resolve(this.pendingTranscriptions());
      }, limit);
      const done = () => {
        this.deps.timers.clearTimeout(timer);
        resolve(0);
      };
      this.inFlightWaiters.push(done);
    });
  }

  // ---- stop ----------------------------------------------------------------------------------

  stop = async (): Promise<void> => {
    if (this.state.status === "idle" || this.transition) return;
    this.setTransition("stop");
    try {
      await this.runStop();
    } finally {
      this.setTransition(null);
    }
  };

  private async runStop(): Promise<void> {
    const { deps } = this;
    let videoPath: string | null = null;
    let reportPath: string | undefined;
    try {
      if (this.autosave.saving) await this.autosave.saving.catch(() => {});
      this.stopClock();
      this.stopLevelMeter();
      const recognizer = this.recognizer;
      if (recognizer) {
        try {
          await recognizer.stop();
        } catch {
          // What the recognizer had is handed on or lost; the stop goes on either way.
        }
      }
      // Speech cut at the stop is still being transcribed: wait for it while the recording ends.
      const transcriptions = this.waitForTranscriptions();

      const capture = this.capture;
      let nativeResult: NativeRecordingResult | null = null;
      let blob: Blob | null = null;
      if (capture?.nativeRecording) {
        try {
          nativeResult = await this.call<NativeRecordingResult>("native_recording_stop");
        } catch (error) {
          this.setError(TEXT.nativeStopFailed(failureText(error)));
        }
      } else if (this.recorder) {
        try {
          blob = await this.recorder.stop();
        } catch {
          blob = null;
        }
      }
      try {
        capture?.stop();
      } catch {
        // Closing an audio graph that is already gone.
      }
      this.recognizer = null;
      this.recorder = null;
      this.capture = null;

      this.untranscribed = await transcriptions;
      if (this.untranscribed > 0) this.log(LOG.untranscribed(this.untranscribed));

      const stopMs = this.now();
      const stamp = fileStamp(stopMs);

      if (nativeResult && nativeResult.sizeBytes > 0) {
        videoPath = nativeResult.path;
        if (!nativeResult.completed || nativeResult.error) this.setError(nativeResult.error || TEXT.abnormalRecording);
      } else if (blob && blob.size > 0) {
        const fileName = `${stamp}.${deps.audio.recordingExtension(blob.type)}`;
        try {
          videoPath = await deps.commands.saveRecording(blob, fileName);
        } catch (error) {
          deps.audio.downloadBlob(blob, fileName);
          this.setError(TEXT.recordingDownloaded(failureText(error)));
        }
      }

      const report = buildReport(this.sessionValues(), stopMs);
      if (report) {
        try {
          reportPath = await this.call<string>("save_transcript", { fileName: `${stamp}.md`, content: report });
        } catch (error) {
          this.showNotice(TEXT.transcriptNotSaved(failureText(error)));
        }
      }

      if (videoPath || report) {
        const record = this.buildSessionRecord(videoPath, report);
        try {
          await this.call("session_save", { record });
          if (this.kabinet.connected()) {
            void this.kabinet.upload(record).then((result) => {
              if (result) this.showNotice(result.attached ? TEXT.uploadAttached : TEXT.uploadUnattached);
            });
          }
        } catch (error) {
          this.setError(TEXT.historyNotSaved(failureText(error)));
        }
      } else if (this.autosave.saved) {
        this.fire("session_delete", { id: sessionIdFor(this.startedAtMs), deleteVideo: false });
      }
    } finally {
      this.recordingId = null;
      this.boundStageId = null;
      this.kabinetContext = "";
      if (videoPath) this.set({ lastSaved: reportPath ? { video: videoPath, report: reportPath } : { video: videoPath } });
      try {
        await this.call("hide_overlay");
        this.set({ overlayVisible: false });
      } catch {
        // The overlay stays as it is; the session still ends.
      }
      this.setStatus("idle");
      this.set({ interim: "" });
      this.sendStatus();
    }
  }

  // ---- pause -------------------------------------------------------------------------------

  togglePause = async (): Promise<void> => {
    if (this.state.status === "idle" || this.transition) return;
    this.setTransition("pause");
    try {
      const native = this.capture?.nativeRecording != null;
      if (this.state.status === "recording") {
        if (native) await this.call("native_recording_pause");
        else this.recorder?.pause();
        this.stopClock();
        this.setStatus("paused");
      } else {
        if (native) await this.call("native_recording_resume");
        else this.recorder?.resume();
        this.startClock();
        this.setStatus("recording");
      }
      this.sendStatus();
    } catch (error) {
      this.setError(TEXT.pauseFailed(failureText(error)));
    } finally {
      this.setTransition(null);
    }
  };

  // ---- transcript --------------------------------------------------------------------------

  addFinalLine = (text: string, speaker: "coach" | "student", voice?: number): void => {
    let v: number | undefined;
    if (speaker !== "coach") {
      if (voice != null) this.lastOtherVoice = voice;
      else if (this.lastOtherVoice != null) voice = this.lastOtherVoice;
      v = voice;
    } else {
      v = voice;
    }
    const entry: TranscriptEntry = { id: newId(), at: formatElapsedLong(this.state.elapsed), speaker, text };
    if (v != null) entry.voice = v;
    this.set({ transcript: [...this.state.transcript, entry], interim: "" });
    this.emit("session:interim", "");
    this.emit("session:transcript", entry);
    if (!this.state.autoSuggest) return;
    if (speaker !== "coach") {
      this.scheduler.line();
      return;
    }
    if (this.withinBudget() && this.accumulationDue()) void this.requestSuggestions("auto");
  };

  private withinBudget(): boolean {
    return this.deps.rules.withinBudget(this.state.autoSuggestUsage.costRub, this.state.settings.autoSuggestBudgetRub);
  }

  private accumulationDue(transcript: readonly TranscriptEntry[] = this.state.transcript): boolean {
    return this.deps.rules.accumulationDue(transcript, this.coverageMark, this.lastHintAt, this.now());
  }

  private promptContext(): PromptContext {
    const s = this.state;
    return {
      targetRole: s.settings.targetRole,
      coachName: s.settings.coachName,
      callContext: s.callContext,
      notes: s.sessionNotes,
      transcript: s.transcript,
      summary: this.hintSummary,
      speakerNames: s.speakerNames,
      autoSuggestEnabled: s.autoSuggest,
      kabinetContext: this.kabinetContext,
    };
  }

  private activeModel() {
    return slotAt(this.state.settings.modelSlots, this.state.activeSlot);
  }

  private suggestionState(items: SuggestionItem[], generating: boolean) {
    return {
      items,
      generating,
      auto: this.state.autoSuggest,
      log: this.state.suggestionsLog.slice(-SUGGESTION_LOG_SENT),
    };
  }

  private sendSuggestionState(items = this.state.suggestions, generating = this.hintRunning): void {
    this.emit("session:suggestion-state", this.suggestionState(items, generating));
  }

  requestSuggestions = async (mode: "manual" | "auto" = "manual"): Promise<void> => {
    if (this.hintRunning) return;
    const generation = this.sessionGeneration;
    const mine = () => generation === this.sessionGeneration;
    const countAtStart = this.state.transcript.length;
    this.hintRunning = true;
    this.set({ generating: true });
    this.sendSuggestionState(this.state.suggestions, true);

    if (this.capture) {
      const marker: TranscriptEntry = {
        id: newId(),
        at: formatElapsedLong(this.state.elapsed),
        speaker: "coach",
        text: "",
        marker: "suggestion",
      };
      this.set({ transcript: [...this.state.transcript, marker] });
      this.emit("session:transcript", marker);
    }

    const nowMs = this.now();
    const batch = { batch: newId(), at: clockTime(new Date(nowMs)), atMs: nowMs };
    const withBatch = (items: SuggestionItem[]) => [
      ...this.state.suggestionsLog.filter((i) => i.batch !== batch.batch),
      ...items,
    ];
    let streamedLog: SuggestionItem[] | null = null;
    const flush = trailing(this.deps.timers, STREAM_THROTTLE_MS, () => {
      if (!mine() || !streamedLog) return;
      this.set({ suggestionsLog: streamedLog });
      this.sendSuggestionState(this.state.suggestions, this.hintRunning);
    });

    try {
      const result = await this.deps.assistant.requestHints(this.activeModel(), this.promptContext(), (lines) => {
        if (!mine()) return;
        streamedLog = withBatch(suggestionItems(batch, lines));
        flush.arm();
      });
      flush.cancel();
      if (mine()) {
        const usage = parseUsage(result.usage);
        if (usage.costRub > 0) this.set({ sessionSpendRub: this.state.sessionSpendRub + usage.costRub });
        this.hintSummary = result.summary;
        this.coverageMark = Math.max(this.coverageMark, countAtStart);
        const items = suggestionItems(batch, result.questions);
        this.set({ suggestionsLog: withBatch(items), suggestions: items });
        this.sendSuggestionState(items, false);
        if (mode === "auto") {
          const u = this.state.autoSuggestUsage;
          this.set({
            autoSuggestUsage: {
              requests: u.requests + 1,
              costRub: u.costRub + usage.costRub,
              promptTokens: u.promptTokens + usage.promptTokens,
              cachedTokens: u.cachedTokens + usage.cachedTokens,
            },
          });
          if (!this.withinBudget()) {
            this.set({ autoSuggest: false });
            this.showNotice(TEXT.budgetReached(this.state.settings.autoSuggestBudgetRub));
          }
        }
      }
    } catch (error) {
      flush.cancel();
      if (mine()) {
        this.set({
          suggestionsLog: this.state.suggestionsLog.filter((i) => i.batch !== batch.batch),
          error: errorText(error),
        });
      }
    } finally {
      this.hintRunning = false;
      this.set({ generating: false });
      if (mine()) {
        this.lastHintAt = this.now();
        this.sendSuggestionState(this.state.suggestions, false);
        this.scheduler.idle();
      }
    }
  };

  // ---- answers -----------------------------------------------------------------------------

  private setAnswers(answers: AssistantAnswer[]): void {
    this.set({ answers });
    this.emit("session:answers", answers.map(answerWithoutPreviews));
  }

  private updateAnswer(id: string, patch: Partial<AssistantAnswer>): void {
    this.setAnswers(this.state.answers.map((a) => (a.id === id ? { ...a, ...patch } : a)));
  }

  private askAssistant = async (question: string, images: string[], shown?: string): Promise<void> => {
    const trimmed = question.trim();
    if (!trimmed && images.length === 0) return;
    const display = shown ?? (trimmed || this.deps.assistant.imageDefaultQuestion);
    const generation = this.sessionGeneration;
    const mine = () => generation === this.sessionGeneration;
    const answer = pendingAnswer(display, images, new Date(this.now()));
    this.setAnswers([...this.state.answers, answer]);

    let partial = "";
    const flush = trailing(this.deps.timers, STREAM_THROTTLE_MS, () => {
      if (mine()) this.updateAnswer(answer.id, { answer: partial });
    });
    try {
      const result = await this.deps.assistant.requestAnswer(
        this.activeModel(),
        question,
        images,
        this.promptContext(),
        (text) => {
          partial = text;
          flush.arm();
        },
      );
      flush.cancel();
      if (!mine()) return;
      const usage = parseUsage(result.usage);
      this.set({ sessionSpendRub: this.state.sessionSpendRub + usage.costRub });
      this.updateAnswer(answer.id, { answer: result.text, pending: false });
    } catch (error) {
      flush.cancel();
      if (!mine()) return;
      const message = errorText(error);
      const text = partial.trim() ? TEXT.answerCut(partial, message) : TEXT.answerFailed(message);
      this.updateAnswer(answer.id, { answer: text, pending: false });
    }
  };

  submitAsk = async (text: string): Promise<void> => {
    if (!text.trim() && this.state.pendingSnips.length === 0) return;
    const images = this.state.pendingSnips;
    this.set({ pendingSnips: [] });
    this.emit("session:snip-attachment", 0);
    await this.askAssistant(text, images);
  };

  expandLastQuestion = async (): Promise<void> => {
    const lines = this.state.transcript.filter((e) => !e.marker && e.text.trim());
    let last = -1;
    for (let i = lines.length - 1; i >= 0; i--) {
      if (lines[i].speaker !== "coach") {
        last = i;
        break;
      }
    }
    if (last < 0) {
      this.showNotice(TEXT.nothingToExpand);
      return;
    }
    let text = lines[last].text.trim();
    for (let i = last - 1; i >= 0 && lines[i].speaker !== "coach"; i--) {
      const joined = `${lines[i].text.trim()} ${text}`;
      if (joined.length > EXPAND_LIMIT) break;
      text = joined;
    }
    if (text.length > EXPAND_LIMIT) text = `…${text.slice(-EXPAND_LIMIT)}`;
    await this.askAssistant(TEXT.expandQuestion(text), [], TEXT.expandShown(text));
  };

  captureSnip = async (): Promise<void> => {
    try {
      await this.call("start_region_selection");
    } catch (error) {
      this.setError(TEXT.snipFailed(failureText(error)));
    }
  };

  private async onSnipReady(): Promise<void> {
    let image: string | null = null;
    try {
      image = await this.call<string | null>("take_last_capture");
    } catch {
      return;
    }
    if (!image) return;
    if (this.state.pendingSnips.length >= MAX_SNIPS) {
      this.showNotice(TEXT.snipLimit(MAX_SNIPS));
      return;
    }
    const pendingSnips = [...this.state.pendingSnips, image];
    this.set({ pendingSnips });
    this.emit("session:snip-attachment", pendingSnips.length);
    this.showNotice(TEXT.snipAttached);
  }

  clearPendingSnips = (): void => {
    this.set({ pendingSnips: [] });
    this.emit("session:snip-attachment", 0);
  };

  clearTranscript = (): void => {
    this.hintSummary = "";
    this.coverageMark = 0;
    this.set({ transcript: [], suggestions: [] });
    this.emit("session:transcript", null);
    this.emit("session:suggestion-state", this.suggestionState([], false));
  };

  clearFeed = (): void => {
    this.set({ suggestionsLog: [], suggestions: [] });
    this.setAnswers([]);
    this.emit("session:suggestion-state", this.suggestionState([], this.hintRunning));
  };

  renameSpeaker = (voice: number | string, name: string): void => {
    const names = { ...this.state.speakerNames };
    const key = String(voice);
    const trimmed = name.trim();
    if (trimmed) names[key] = trimmed;
    else delete names[key];
    this.set({ speakerNames: names });
    this.emit("session:speaker-names", names);
  };

  private onRemap(payload: unknown): void {
    const p = (payload ?? {}) as { from?: unknown; to?: unknown };
    const from = Number(p.from);
    const to = Number(p.to);
    if (!Number.isFinite(from) || !Number.isFinite(to)) return;
    if (this.lastOtherVoice === from) this.lastOtherVoice = to;
    if (this.state.transcript.some((e) => e.voice === from)) {
      this.set({ transcript: this.state.transcript.map((e) => (e.voice === from ? { ...e, voice: to } : e)) });
    }
    const names = this.state.speakerNames;
    const fromName = names[String(from)];
    if (fromName === undefined) return;
    const next = { ...names };
    if (!next[String(to)]) next[String(to)] = fromName;
    delete next[String(from)];
    this.set({ speakerNames: next });
    this.emit("session:speaker-names", next);
  }

  setActiveSlot = (slot: number): void => {
    const clamped = Math.min(4, Math.max(0, Math.trunc(Number(slot)) || 0));
    this.set({ activeSlot: clamped, settings: { ...this.state.settings, activeSlot: clamped } });
    this.deps.settings.save("activeSlot", clamped).catch(() => {});
    this.emit("session:active-model", modelLabel(slotAt(this.state.settings.modelSlots, clamped)));
  };

  setAutoSuggest = (enabled: boolean): void => {
    if (enabled && !this.withinBudget()) {
      this.showNotice(TEXT.budgetAlreadyReached);
      return;
    }
    this.set({ autoSuggest: enabled, settings: { ...this.state.settings, autoSuggest: enabled } });
    this.deps.settings.save("autoSuggest", enabled).catch(() => {});
    if (enabled) {
      this.lastHintAt = this.now();
      this.coverageMark = this.state.transcript.length;
    }
    this.sendSuggestionState(this.state.suggestions, this.hintRunning);
  };

  triggerCapture = (): void => {
    this.recognizer?.trigger();
  };

  setSessionNotes = (text: string): void => {
    this.set({ sessionNotes: text });
    this.emit("session:notes", text);
  };

  setCallContext = (text: string): void => {
    this.set({ callContext: text });
    this.emit("session:context", text);
  };

  // ---- overlay, settings, devices ------------------------------------------------------------

  toggleOverlay = async (): Promise<void> => {
    try {
      const visible = await this.call<boolean>("toggle_overlay");
      this.set({ overlayVisible: Boolean(visible) });
      if (visible) this.sendSuggestionState();
    } catch (error) {
      this.log(LOG.overlayToggleFailed(failureText(error)));
      throw error;
    }
  };

  setClickThrough = async (enabled: boolean): Promise<void> => {
    this.set({ clickThrough: enabled });
    await this.call("set_overlay_click_through", { enabled });
  };

  setContentProtection = (value: boolean): Promise<void> => this.updateSetting("contentProtection", value);

  updateSetting = async <K extends keyof Settings>(key: K, value: Settings[K]): Promise<void> => {
    this.set({ settings: { ...this.state.settings, [key]: value } });
    if (key === "theme" || key === "accentColor" || key === "overlayOpacity") this.applyAppearance();
    if (key === "contentProtection") this.fire("set_content_protection", { enabled: Boolean(value) });
    await this.deps.settings.save(key, value);
  };

  reloadSettings = async (): Promise<void> => {
    const settings = await this.deps.settings.load();
    this.set({ settings, activeSlot: settings.activeSlot });
    this.set({ autoSuggest: settings.autoSuggest && this.withinBudget() });
    this.applyAppearance();
  };

  private applyAppearance(): void {
    const s = this.state.settings;
    const appearance: AppearanceValues = {
      theme: s.theme,
      accentColor: s.accentColor,
      overlayOpacity: s.overlayOpacity,
      notesOpacity: s.notesOpacity,
      notesFontSize: s.notesFontSize,
    };
    this.deps.applyAppearance(appearance);
    this.emit("session:appearance", appearance);
    if (this.deps.inShell() && this.deps.platform.peek()?.os !== "macos") {
      this.fire("set_window_opacity", { label: "overlay", opacity: s.overlayOpacity });
      this.fire("set_window_opacity", { label: "notes", opacity: s.notesOpacity });
    }
  }

  refreshHotkeyFailures = async (): Promise<void> => {
    try {
      const failures = await this.call<Record<string, string>>("get_hotkey_failures");
      this.set({ hotkeyFailures: failures ?? {} });
    } catch {
      // The old value stays.
    }
  };

  refreshMicDevices = async (): Promise<void> => {
    try {
      if (this.deps.inShell() && this.deps.platform.peek()?.nativeRecording) {
        const list = await this.call<MicDevice[]>("native_recording_microphones");
        this.set({ micDevices: list ?? [] });
        return;
      }
      const inputs = (await this.deps.media?.audioInputs()) ?? [];
      this.set({
        micDevices: inputs.map((d, i) => ({
          id: d.deviceId,
          name: d.label || TEXT.microphone(i + 1),
          isDefault: d.deviceId === "default",
        })),
      });
    } catch {
      this.set({ micDevices: [] });
    }
  };

  revealSaved = (): void => {
    const video = this.state.lastSaved?.video;
    if (video) this.fire("reveal_in_folder", { path: video });
  };

  dismissError = (): void => this.setError(null);

  // ---- record and autosave -------------------------------------------------------------------

  buildReport = (): string => buildReport(this.sessionValues(), this.now());

  buildSessionRecord = (videoPath: string | null, reportMd: string): SessionRecord =>
    buildSessionRecord(
      {
        ...this.sessionValues(),
        startedAtMs: this.startedAtMs,
        nowMs: this.now(),
        elapsed: this.state.elapsed,
        recordingId: this.recordingId,
        spendRub: this.state.sessionSpendRub,
        kabinetStageId: this.boundStageId,
        kabinetConnected: this.kabinet.connected(),
      },
      videoPath,
      reportMd,
    );

  autosaveDraft = async (): Promise<void> => {
    if (this.autosave.saving || this.state.status === "idle" || this.transition === "stop") return;
    const signature = autosaveSignature({ ...this.sessionValues(), elapsed: this.state.elapsed });
    if (signature === this.autosave.signature) return;
    const record: SessionRecord = { ...this.buildSessionRecord(null, this.buildReport()), draft: true };
    const saving = this.call("session_save", { record }).then(
      () => {
        this.autosave.signature = signature;
        this.autosave.saved = true;
      },
      () => {
        // Silent: the next tick tries again.
      },
    );
    this.autosave.saving = saving;
    try {
      await saving;
    } finally {
      this.autosave.saving = null;
    }
  };

  // ---- mount, events, recovery, closing ---------------------------------------------------------

  /**
   * Registers the listeners, then (the first time only) sends the hint state, runs the mount work
   * and the recovery. A mount after `dispose` registers the listeners again and nothing more, so
   * that a component framework may mount, unmount and mount again.
   */
  mount = async (): Promise<void> => {
    if (this.listening) return;
    this.listening = true;
    this.disposed = false;
    const cycle = ++this.listenCycle;
    const unlisten = await this.registerListeners();
    if (cycle !== this.listenCycle) {
      // Disposed (and perhaps mounted again) while registering: these listeners are stale.
      for (const u of unlisten) u();
      return;
    }
    this.unlisten.push(...unlisten);
    if (this.mounted) return;
    this.mounted = true;
    this.sendSuggestionState([], false);
    if (this.deps.inShell()) void this.recoverInterruptedRecordings();
    await this.mountWork();
  };

  private async mountWork(): Promise<void> {
    let settingsRead = true;
    try {
      await this.reloadSettings();
    } catch (error) {
      // The defaults stay on screen, and nothing is written over a store that could not be read.
      settingsRead = false;
      this.setError(TEXT.settingsUnreadable(errorText(error)));
    }
    if (settingsRead && !this.state.settings.installId && this.deps.randomUUID) {
      await this.updateSetting("installId", this.deps.randomUUID()).catch(() => {});
    }
    try {
      this.set({ overlayVisible: Boolean(await this.call<boolean>("is_overlay_visible")) });
    } catch {
      // Left false.
    }
    await this.refreshHotkeyFailures();
    this.set({ ready: true });
    if (this.deps.inShell()) {
      try {
        const status = await this.call<{ downloaded?: boolean }>("diarize_status");
        if (!status?.downloaded) this.fire("diarize_download");
      } catch {
        // The session shows the speaker-separation notice if the model is still missing.
      }
    }
  }

  private async registerListeners(): Promise<(() => void)[]> {
    const on = <T>(event: string, handler: (payload: T) => void) =>
      this.deps.events.on<T>(event, (payload) => {
        if (!this.disposed) handler(payload);
      });
    const text = (p: unknown) => (typeof p === "string" ? p : String(p ?? ""));
    const registrations = [
      on("overlay:request-session-state", () => {
        this.sendSuggestionState();
        this.emit("session:snip-attachment", this.state.pendingSnips.length);
        this.emit("session:active-model", modelLabel(this.activeModel()));
      }),
      on("overlay:request-suggestion", () => void this.requestSuggestions("manual")),
      on<{ enabled?: unknown } | null>("overlay:toggle-auto-suggest", (p) => this.setAutoSuggest(Boolean(p?.enabled))),
      on("overlay:clear-transcript", () => this.clearTranscript()),
      on("overlay:request-capture", () => this.triggerCapture()),
      on<{ question?: unknown } | null>("overlay:request-ask", (p) =>
        void this.submitAsk(typeof p?.question === "string" ? p.question : ""),
      ),
      on("overlay:request-snip", () => void this.captureSnip()),
      on("overlay:request-expand", () => void this.expandLastQuestion()),
      on("overlay:clear-snip-attachment", () => this.clearPendingSnips()),
      on<{ action?: unknown; stageId?: unknown } | null>("kabinet:prompt", (p) => {
        this.fire("kabinet_prompt_hide");
        if (p?.action === "start" && this.state.status === "idle") {
          this.boundStageId = typeof p.stageId === "string" && p.stageId ? p.stageId : null;
          void this.start();
        }
      }),
      on("diarize:remap", (p) => this.onRemap(p)),
      on("overlay:click-through", (p) => this.set({ clickThrough: Boolean(p) })),
      on("app:content-protection", (p) => {
        const value = Boolean(p);
        if (value === this.state.settings.contentProtection) return;
        this.set({ settings: { ...this.state.settings, contentProtection: value } });
        this.deps.settings.save("contentProtection", value).catch(() => {});
      }),
      on<{ visible?: unknown } | null>("overlay:visibility", (p) => this.set({ overlayVisible: Boolean(p?.visible) })),
      on("snip:ready", () => void this.onSnipReady()),
      on("shortcut:model-slot", (n) => this.setActiveSlot(Number(n) - 1)),
      on("shortcut:toggle-click-through", () => {
        const next = !this.state.clickThrough;
        this.set({ clickThrough: next });
        this.fire("set_overlay_click_through", { enabled: next });
      }),
      on("shortcut:record-trigger", () => this.triggerCapture()),
      on("shortcut:expand", () => void this.expandLastQuestion()),
      on("native-recording:video-lost", (p) => {
        const message = TEXT.videoLost(text(p));
        this.lastVideoProblem = message;
        this.setError(message);
      }),
      on("native-recording:video-restored", () => {
        if (this.lastVideoProblem !== null && this.state.error === this.lastVideoProblem) this.setError(null);
        this.lastVideoProblem = null;
        this.showNotice(TEXT.videoRestored);
      }),
      on("native-recording:video-unavailable", (p) => {
        const message = TEXT.videoUnavailable(text(p));
        this.lastVideoProblem = message;
        this.setError(message);
      }),
      on("native-recording:capture-failed", (p) => {
        this.lastVideoProblem = null;
        this.setError(TEXT.captureFailed(text(p)));
      }),
      on("native-audio-format-error", (p) => this.setError(text(p))),
      on("app:close-requested", () => void this.handleCloseRequest()),
    ];
    const results = await Promise.allSettled(registrations);
    return results.flatMap((r) => (r.status === "fulfilled" ? [r.value] : []));
  }

  recoverInterruptedRecordings = async (): Promise<void> => {
    const outcome = await recoverInterruptedRecordings({
      invoke: (cmd, args) => this.call(cmd, args),
      now: () => this.now(),
      log: (m) => this.log(m),
    });
    if (outcome.notice) this.showNotice(outcome.notice);
    if (outcome.error) this.setError(outcome.error);
  };

  handleCloseRequest = async (): Promise<void> => {
    if (this.state.closing) return;
    this.set({ closing: true });
    try {
      await this.call("app_close_ack");
    } catch {
      // The shell quits on its own when the acknowledgement does not come.
    }
    try {
      for (let polls = 0; this.transition && polls < CLOSE_MAX_POLLS; polls++) {
        await new Promise<void>((resolve) => this.deps.timers.setTimeout(resolve, CLOSE_POLL_MS));
      }
      if (this.state.status !== "idle") {
        // A start that is still hanging holds the marker; stop cannot run beside it.
        if (this.transition) this.setTransition(null);
        await this.stop();
      }
    } catch (error) {
      this.log(LOG.closeFailed(failureText(error)));
    }
    try {
      await this.call("app_quit");
    } catch {
      // Nothing left to do.
    }
  };

  /** Removes the listeners and timers; the page is going away. */
  dispose = (): void => {
    this.disposed = true;
    this.listening = false;
    this.listenCycle += 1;
    for (const u of this.unlisten.splice(0)) {
      try {
        u();
      } catch {
        // Already removed.
      }
    }
    this.stopClock();
    if (this.autosaveTimer !== null) this.deps.timers.clearInterval(this.autosaveTimer);
    this.autosaveTimer = null;
    if (this.noticeTimer !== null) this.deps.timers.clearTimeout(this.noticeTimer);
    this.noticeTimer = null;
  };
}
