/**
 * What the session engine consumes, each behind a narrow interface so that the engine runs on
 * fakes in tests and on the real bridge, audio and assistant modules in the page. Names follow
 * the modules that provide them (live audio, segmenter, hint scheduler, hint and answer prompts).
 */
import type { Settings } from "../assistant/settings";
import type { SlotValue } from "../assistant/models";
import type { AudioInput, NativeRecordingStarted, PlatformInfo } from "../bridge/types";
import type { TranscriptEntry } from "./records";

/** Native commands by name; a failure rejects with the native error string. */
export interface CommandBridge {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  /** `save_recording`: the blob's bytes as the raw body; resolves to the saved path. */
  saveRecording(blob: Blob, fileName: string): Promise<string>;
}

/** Broadcast events between windows; `on` resolves once the listener is registered. */
export interface EventBus {
  emit(event: string, payload?: unknown): void;
  on<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void>;
}

export type TimerHandle = unknown;

export interface Timers {
  setTimeout(fn: () => void, ms: number): TimerHandle;
  clearTimeout(handle: TimerHandle): void;
  setInterval(fn: () => void, ms: number): TimerHandle;
  clearInterval(handle: TimerHandle): void;
}

export interface Clock {
  /** Milliseconds since the epoch. */
  now(): number;
}

// ---- live audio -------------------------------------------------------------------------------

export interface CaptureOptions {
  audioSource: "both" | "system" | "mic";
  micDeviceId?: string;
  frameRate?: number;
  maxHeight?: number;
  quality?: string;
  displayIndex?: number;
  audioCleanup?: boolean;
  askForSource?: boolean;
}

/** The analyser side of a capture, as far as the level meter needs it. */
export type AnalyserLike = unknown;

export interface LiveCapture {
  nativeRecording: NativeRecordingStarted | null;
  recordingStream: MediaStream | null;
  hasSystemAudio: boolean;
  systemAudioError?: string;
  systemAnalyser: AnalyserLike | null;
  micAnalyser: AnalyserLike | null;
  stop(): void;
}

export interface WebViewRecorderLike {
  start(
    stream: MediaStream,
    onError: (text: string) => void,
    options: { videoBitsPerSecond?: number; audioBitsPerSecond?: number },
  ): void;
  pause(): void;
  resume(): void;
  stop(): Promise<Blob>;
}

export interface AudioLevels {
  system: number | null;
  mic: number | null;
}

export interface LiveAudio {
  startNativeCapture(options: CaptureOptions): Promise<LiveCapture>;
  startWebViewCapture(options: CaptureOptions): Promise<LiveCapture>;
  createRecorder(): WebViewRecorderLike;
  webViewVideoBitrate(height: number, fps: number): number;
  recordingExtension(mimeType: string): string;
  downloadBlob(blob: Blob, fileName: string): void;
  /** Starts the level meter on the two analysers; returns the function that stops it. */
  startLevelMeter(
    analysers: { systemAnalyser: AnalyserLike | null; micAnalyser: AnalyserLike | null },
    onLevels: (levels: AudioLevels) => void,
  ): () => void;
}

// ---- recognizer -------------------------------------------------------------------------------

export type SegmentOutcome = "sent" | "done" | "empty" | "error";

export interface TranscriberEvents {
  onFinal(text: string, speaker: "coach" | "student", voice?: number | null): void;
  onActivity?(active: boolean, speaker: string): void;
  onInterim?(text: string): void;
  onError?(text: string): void;
  onVad?(on: boolean): void;
  onSegment?(kind: SegmentOutcome): void;
  onNoiseFloor?(speaker: string, level: number): void;
}

export interface Transcriber {
  start(): Promise<void> | void;
  stop(): Promise<void> | void;
  trigger(): void;
}

export type CreateTranscriber = (capture: LiveCapture | null, settings: Settings, events: TranscriberEvents) => Transcriber;

// ---- question rules and scheduler ---------------------------------------------------------------

export interface HintSchedulerDeps {
  now(): number;
  setTimer(fn: () => void, ms: number): TimerHandle;
  clearTimer(handle: TimerHandle): void;
  lines(): readonly TranscriptEntry[];
  enabled(): boolean;
  generating(): boolean;
  enoughContext(transcript: readonly TranscriptEntry[]): boolean;
  accumulationDue(transcript: readonly TranscriptEntry[]): boolean;
  detect(lines: string[]): Promise<boolean>;
  suggest(): void;
}

export interface HintSchedulerLike {
  line(): void;
  activity(speaking: boolean): void;
  idle(): void;
  reset(): void;
}

export interface QuestionRules {
  withinBudget(spent: number, budget: number): boolean;
  enoughContext(lines: readonly TranscriptEntry[]): boolean;
  /** The new-talk rule: entries from `mark` on, and the time since the last hint. */
  accumulationDue(lines: readonly TranscriptEntry[], mark: number, lastHintAt: number, now: number): boolean;
  detectQuestion(lines: readonly string[], detector: Settings["questionDetector"]): Promise<boolean>;
  createScheduler(deps: HintSchedulerDeps): HintSchedulerLike;
}

// ---- hint and answer prompts ------------------------------------------------------------------

export interface PromptContext {
  targetRole: string;
  coachName: string;
  callContext: string;
  notes: string;
  transcript: TranscriptEntry[];
  summary: string;
  speakerNames: Record<string, string>;
  autoSuggestEnabled: boolean;
  kabinetContext: string;
}

export interface HintResult {
  questions: string[];
  summary: string;
  usage: unknown;
}

export interface AnswerResult {
  text: string;
  usage: unknown;
}

export interface Assistant {
  requestHints(slot: SlotValue, context: PromptContext, onPartial?: (items: string[]) => void): Promise<HintResult>;
  requestAnswer(
    slot: SlotValue,
    question: string,
    images: string[],
    context: PromptContext,
    onText?: (text: string) => void,
  ): Promise<AnswerResult>;
  /** The question shown and asked when screenshots go without text. */
  imageDefaultQuestion: string;
}

// ---- settings, platform, appearance, cabinet ----------------------------------------------------

export interface SettingsStore {
  load(): Promise<Settings>;
  save<K extends keyof Settings>(key: K, value: Settings[K]): Promise<void>;
}

export interface PlatformSource {
  /** The cached platform information, without waiting. */
  peek(): PlatformInfo | null;
}

export interface AppearanceValues {
  theme: Settings["theme"];
  accentColor: string;
  overlayOpacity: number;
  notesOpacity: number;
  notesFontSize: number;
}

/** The cabinet link as far as a session needs it. */
export interface KabinetLink {
  connected(): boolean;
  /** Binds a new session: the chosen stage id (or null) and the context text for the prompts. */
  bindSession(requestedStageId: string | null, now: number): { stageId: string | null; context: string };
  /** Uploads one finished record; resolves to `{attached}` or null and never rejects. */
  upload(record: import("./records").SessionRecord): Promise<{ attached: boolean } | null>;
}

export const NO_KABINET: KabinetLink = {
  connected: () => false,
  bindSession: () => ({ stageId: null, context: "" }),
  upload: async () => null,
};

export interface BrowserMedia {
  /** The browser's audio inputs, in list order. */
  audioInputs(): Promise<{ deviceId: string; label: string }[]>;
}

export type { AudioInput };
