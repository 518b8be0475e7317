/**
 * Cuts a session's live audio into 16 kHz speech segments and hands each, with its speaker, to
 * the transcription step. Modes: "vad" (a detector per side), "hotkey" (the record-trigger
 * opens and closes a segment, with pre-roll) and "instant" (the trigger takes the last seconds).
 */
import type { Settings } from "../assistant/settings";
import type { Speaker } from "../session/records";
import type { LiveCapture } from "./capture";
import { LinearResampler, WORK_RATE } from "./resampler";
import { SampleRing } from "./ring";
import { openAudioTap, type AudioTap, type OpenTap } from "./tap";
import {
  interimDecodeSegment,
  NATIVE_SPEECH_COMMANDS,
  transcribeSegment,
  type SegmenterEvents,
  type SpeechCommands,
  type TranscribeTimings,
} from "./transcriber";
import { VadChannel, type GateSettings } from "./vad";
import { WebSpeechRecognizer } from "./webSpeech";

export type SegmenterSettings = Pick<
  Settings,
  | "recordingMode"
  | "vadEnabled"
  | "chunkingEnabled"
  | "chunkSeconds"
  | "micSilenceSeconds"
  | "preRollSeconds"
  | "captureSeconds"
  | "clearBufferAfterCapture"
  | "audioSource"
  | "transcriptionEngine"
  | "sttLanguage"
  | "sttModel"
>;

/** The part of a capture the segmenter listens to. */
export type SegmenterCapture = Pick<LiveCapture, "audioContext" | "merged" | "systemNode" | "micNode">;

export const SOFT_SPLIT_MS = 7000;
export const SOFT_SILENCE_MS = 240;
export const INTERIM_EVERY_MS = 1100;
export const MIN_SPEECH_MS = 450;

export function maxSegmentMs(s: Pick<Settings, "chunkingEnabled" | "chunkSeconds">): number {
  return s.chunkingEnabled ? Math.max(2000, s.chunkSeconds * 1000) : 60000;
}

export function gateSettings(s: SegmenterSettings): GateSettings {
  return {
    vadEnabled: s.vadEnabled,
    endSilenceMs: Math.max(150, s.micSilenceSeconds * 1000),
    maxSegmentMs: maxSegmentMs(s),
    softSplitMs: SOFT_SPLIT_MS,
    softSilenceMs: SOFT_SILENCE_MS,
    interimEveryMs: s.transcriptionEngine === "local" ? INTERIM_EVERY_MS : 0,
  };
}

export interface SegmenterDeps {
  openTap?: OpenTap;
  commands?: SpeechCommands;
  /** Page clock in milliseconds. */
  now?: () => number;
  /** Per-segment timings of the final transcription (benchmarks). */
  timings?: (t: TranscribeTimings) => void;
}

export class SpeechSegmenter {
  readonly settings: SegmenterSettings;
  readonly gate: GateSettings;
  readonly preRollSamples: number;
  readonly captureSamples: number;
  readonly roll: SampleRing;
  readonly mixedSpeaker: Speaker;
  readonly minSpeechMs = MIN_SPEECH_MS;
  channels: VadChannel[] = [];
  armed = false;
  running = false;
  interimBusy = false;

  private readonly capture: SegmenterCapture;
  private readonly events: SegmenterEvents;
  private readonly deps: Required<Pick<SegmenterDeps, "openTap" | "commands" | "now">> & SegmenterDeps;
  private segment: Float32Array[] = [];
  private segmentLength = 0;
  private resampler: LinearResampler | null = null;
  private chain: AudioTap | null = null;
  private stopped = false;

  constructor(capture: SegmenterCapture, settings: SegmenterSettings, events: SegmenterEvents, deps: SegmenterDeps = {}) {
    this.capture = capture;
    this.settings = settings;
    this.events = events;
    this.deps = { openTap: openAudioTap, commands: NATIVE_SPEECH_COMMANDS, now: () => Date.now(), ...deps };
    this.gate = gateSettings(settings);
    this.preRollSamples = Math.round(Math.max(0, settings.preRollSeconds) * WORK_RATE);
    this.captureSamples = Math.round(Math.max(1, settings.captureSeconds) * WORK_RATE);
    this.roll = new SampleRing(Math.max(this.preRollSamples, this.captureSamples, WORK_RATE) + WORK_RATE);
    this.mixedSpeaker = settings.audioSource === "mic" ? "coach" : "student";
  }

  private get maxSegmentSamples(): number {
    return (this.gate.maxSegmentMs * WORK_RATE) / 1000;
  }

  /** The detectors' sides in mode "vad". */
  sides(): { node: AudioNode; speaker: Speaker }[] {
    const c = this.capture;
    const sides: { node: AudioNode; speaker: Speaker }[] = [];
    if (this.settings.audioSource === "both") {
      if (c.systemNode) sides.push({ node: c.systemNode, speaker: "student" });
      if (c.micNode) sides.push({ node: c.micNode, speaker: "coach" });
    }
    if (sides.length === 0) sides.push({ node: c.merged, speaker: this.mixedSpeaker });
    return sides;
  }

  async start(): Promise<void> {
    if (this.running || this.stopped) return;
    const rate = this.capture.audioContext.sampleRate;
    if (this.settings.recordingMode === "vad") {
      const channels = this.sides().map(
        ({ node, speaker }) =>
          new VadChannel({
            source: node,
            speaker,
            cfg: this.gate,
            emit: (samples, who) => void this.transcribe(samples, who),
            emitInterim: (samples, who) => void this.interimDecode(samples, who),
            onActivity: this.events.onActivity,
            onNoiseFloor: this.events.onNoiseFloor,
            now: this.deps.now,
          }),
      );
      this.channels = channels;
      try {
        await Promise.all(channels.map((ch) => ch.start(rate, this.deps.openTap)));
      } catch (e) {
        channels.forEach((ch) => ch.stop());
        this.channels = [];
        throw e;
      }
      if (this.stopped) {
        channels.forEach((ch) => ch.stop());
        this.channels = [];
        return;
      }
      this.events.onVad?.(true);
    } else {
      this.resampler = new LinearResampler(rate);
      const chain = await this.deps.openTap(this.capture.merged, (block) => this.onChainBlock(block));
      if (this.stopped) {
        chain.close();
        return;
      }
      this.chain = chain;
    }
    this.running = true;
  }

  private onChainBlock(block: Float32Array): void {
    if (!this.running || !this.resampler) return;
    const samples = this.resampler.process(block);
    this.roll.push(samples);
    if (this.settings.recordingMode !== "hotkey" || !this.armed) return;
    this.segment.push(samples);
    this.segmentLength += samples.length;
    if (this.segmentLength >= this.maxSegmentSamples) {
      const copy = this.takeSegment();
      this.events.onActivity?.(false, this.mixedSpeaker);
      void this.transcribe(copy, this.mixedSpeaker);
    }
  }

  /** The armed segment as one array; disarms and empties it. */
  private takeSegment(): Float32Array {
    const out = new Float32Array(this.segmentLength);
    let at = 0;
    for (const part of this.segment) {
      out.set(part, at);
      at += part.length;
    }
    this.segment = [];
    this.segmentLength = 0;
    this.armed = false;
    return out;
  }

  trigger(): void {
    if (!this.running) return;
    const mode = this.settings.recordingMode;
    if (mode === "instant") {
      const samples = this.roll.read(this.captureSamples);
      if (this.settings.clearBufferAfterCapture) this.roll.clear();
      void this.transcribe(samples, this.mixedSpeaker);
    } else if (mode === "hotkey") {
      if (!this.armed) {
        this.armed = true;
        const preRoll = this.roll.read(this.preRollSamples);
        this.segment = [preRoll];
        this.segmentLength = preRoll.length;
        this.events.onActivity?.(true, this.mixedSpeaker);
      } else {
        const copy = this.takeSegment();
        this.events.onActivity?.(false, this.mixedSpeaker);
        void this.transcribe(copy, this.mixedSpeaker);
      }
    }
  }

  /** Stops listening; open detector segments are handed on, an armed one is waited for. */
  async stop(): Promise<void> {
    this.stopped = true;
    this.running = false;
    const channels = this.channels;
    this.channels = [];
    channels.forEach((ch) => ch.stop());
    let pending: Promise<void> | null = null;
    if (this.armed) {
      const copy = this.takeSegment();
      if (copy.length > 0) pending = this.transcribe(copy, this.mixedSpeaker);
    }
    this.chain?.close();
    this.chain = null;
    if (pending) await pending;
  }

  transcribe(samples: Float32Array, speaker: Speaker): Promise<void> {
    return transcribeSegment(samples, speaker, this.settings, this.events, this.deps.commands, this.deps.timings);
  }

  async interimDecode(samples: Float32Array, speaker: Speaker): Promise<void> {
    if (this.interimBusy) return;
    this.interimBusy = true;
    try {
      await interimDecodeSegment(samples, speaker, this.settings, this.events, this.deps.commands);
    } finally {
      this.interimBusy = false;
    }
  }
}

/** What the session engine starts, triggers and stops: a segmenter or the web-speech recognizer. */
export interface Transcriber {
  start(): Promise<void> | void;
  stop(): Promise<void> | void;
  trigger(): void;
}

/** The web-speech recognizer for that engine or without a capture, else a segmenter. */
export function createTranscriber(
  capture: SegmenterCapture | null | undefined,
  settings: SegmenterSettings,
  events: SegmenterEvents,
  deps: SegmenterDeps = {},
): Transcriber {
  if (settings.transcriptionEngine === "webspeech" || !capture) return new WebSpeechRecognizer(settings, events);
  return new SpeechSegmenter(capture, settings, events, deps);
}
