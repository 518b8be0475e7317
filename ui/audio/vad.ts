/**
 * One adaptive voice-activity detector: 16 kHz frames of 512 samples, a noise floor from the
 * quietest frames of the last few seconds, start and stop thresholds above it, and a segment
 * that ends on trailing silence, at the length limit, or at a pause in long speech.
 */
import type { Speaker } from "../session/records";
import { LinearResampler, WORK_RATE } from "./resampler";
import type { AudioTap, OpenTap } from "./tap";

export const FRAME_SAMPLES = 512;
export const FRAME_MS = (FRAME_SAMPLES / WORK_RATE) * 1000;
export const MIN_START_THRESHOLD = 0.012;
export const MIN_STOP_THRESHOLD = 0.005;
export const NOISE_BUCKET_FRAMES = 16;
export const NOISE_BUCKETS_KEPT = 10;
export const NOISE_FLOOR_CAP = 0.08;
export const START_FACTOR = 3.5;
export const STOP_FACTOR = 2.2;
export const STOP_OF_START = 0.8;
export const NOISE_REPORT_MS = 1000;
/** Interims carry at most the last 12 s of a segment. */
export const INTERIM_WINDOW_SAMPLES = 12 * WORK_RATE;

/** Detector settings, shared by every detector of one segmenter. */
export interface GateSettings {
  vadEnabled: boolean;
  endSilenceMs: number;
  maxSegmentMs: number;
  softSplitMs: number;
  softSilenceMs: number;
  /** 0: no interims. */
  interimEveryMs: number;
}

export interface VadChannelOptions {
  source: AudioNode | null;
  speaker: Speaker;
  cfg: GateSettings;
  emit: (samples: Float32Array, speaker: Speaker) => void;
  onActivity?: (active: boolean, speaker: Speaker) => void;
  emitInterim?: (samples: Float32Array, speaker: Speaker) => void;
  onNoiseFloor?: (speaker: Speaker, level: number) => void;
  /** The page clock in milliseconds (noise-floor reports are spaced by it). */
  now?: () => number;
}

/** Root mean square of a frame. */
export function frameLevel(frame: Float32Array): number {
  let sum = 0;
  for (let i = 0; i < frame.length; i++) sum += frame[i] * frame[i];
  return Math.sqrt(sum / frame.length);
}

/** Start and stop thresholds for a noise floor. */
export function thresholds(floor: number): { start: number; stop: number } {
  const start = Math.max(MIN_START_THRESHOLD, floor * START_FACTOR);
  const stop = Math.max(MIN_STOP_THRESHOLD, Math.min(floor * STOP_FACTOR, start * STOP_OF_START));
  return { start, stop };
}

/** Grows a Float32Array by appending, doubling its storage as needed. */
class SampleList {
  private data = new Float32Array(FRAME_SAMPLES * 64);
  length = 0;

  append(samples: Float32Array): void {
    if (this.length + samples.length > this.data.length) {
      let size = this.data.length * 2;
      while (size < this.length + samples.length) size *= 2;
      const grown = new Float32Array(size);
      grown.set(this.data.subarray(0, this.length));
      this.data = grown;
    }
    this.data.set(samples, this.length);
    this.length += samples.length;
  }

  /** A copy of the last `n` samples (all when fewer). */
  tail(n: number): Float32Array {
    return this.data.slice(Math.max(0, this.length - n), this.length);
  }

  copy(): Float32Array {
    return this.data.slice(0, this.length);
  }

  clear(): void {
    this.length = 0;
  }
}

export class VadChannel {
  readonly source: AudioNode | null;
  readonly speaker: Speaker;
  readonly cfg: GateSettings;
  active = false;
  silenceMs = 0;
  running = false;
  lastInterimMs = 0;
  bucketMin = Infinity;
  bucketFrames = 0;
  readonly minima: number[] = [];
  lastFloorEmitAt = -Infinity;

  private readonly options: VadChannelOptions;
  private readonly segment = new SampleList();
  private frameBuffer = new Float32Array(FRAME_SAMPLES);
  private frameFill = 0;
  private resampler: LinearResampler | null = null;
  private tap: AudioTap | null = null;

  constructor(options: VadChannelOptions) {
    this.options = options;
    this.source = options.source;
    this.speaker = options.speaker;
    this.cfg = options.cfg;
  }

  /** Samples of the open segment. */
  get segmentLength(): number {
    return this.segment.length;
  }

  /**
   * Starts listening: `openTap` hangs high-pass, processing node and zero gain on the source.
   * Without a graph (`openTap` absent) the caller feeds `onSamples` itself.
   */
  async start(inputRate: number, openTap?: OpenTap): Promise<void> {
    this.resampler = new LinearResampler(inputRate);
    if (openTap && this.source) {
      this.tap = await openTap(this.source, (block) => {
        if (this.running) this.onSamples(block);
      });
    }
    this.running = true;
  }

  /** A block at the input rate. */
  onSamples(block: Float32Array): void {
    const resampled = this.resampler ? this.resampler.process(block) : block;
    let at = 0;
    while (at < resampled.length) {
      const take = Math.min(FRAME_SAMPLES - this.frameFill, resampled.length - at);
      this.frameBuffer.set(resampled.subarray(at, at + take), this.frameFill);
      this.frameFill += take;
      at += take;
      if (this.frameFill === FRAME_SAMPLES) {
        this.frameFill = 0;
        this.onFrame(this.frameBuffer);
      }
    }
  }

  /** The noise floor with this frame's level counted; never above the cap. */
  trackNoiseFloor(level: number): number {
    this.bucketMin = Math.min(this.bucketMin, level);
    this.bucketFrames += 1;
    if (this.bucketFrames >= NOISE_BUCKET_FRAMES) {
      this.minima.push(this.bucketMin);
      if (this.minima.length > NOISE_BUCKETS_KEPT) this.minima.shift();
      this.bucketMin = Infinity;
      this.bucketFrames = 0;
    }
    let floor = this.minima.length > 0 ? Math.min(...this.minima) : this.bucketMin;
    floor = Math.min(floor, this.bucketMin);
    return Number.isFinite(floor) ? Math.min(floor, NOISE_FLOOR_CAP) : 0;
  }

  onFrame(frame: Float32Array): void {
    const cfg = this.cfg;
    const level = cfg.vadEnabled ? frameLevel(frame) : 1;
    let start = MIN_START_THRESHOLD;
    let stop = MIN_STOP_THRESHOLD;
    if (cfg.vadEnabled) {
      const floor = this.trackNoiseFloor(level);
      ({ start, stop } = thresholds(floor));
      const report = this.options.onNoiseFloor;
      if (report) {
        const now = (this.options.now ?? Date.now)();
        if (now - this.lastFloorEmitAt >= NOISE_REPORT_MS) {
          this.lastFloorEmitAt = now;
          report(this.speaker, floor);
        }
      }
    }

    if (!this.active) {
      if (level >= start) {
        this.active = true;
        this.silenceMs = 0;
        this.segment.clear();
        this.segment.append(frame);
        this.options.onActivity?.(true, this.speaker);
      }
      return;
    }

    this.segment.append(frame);
    this.silenceMs = level < stop ? this.silenceMs + FRAME_MS : 0;
    const length = this.segment.length / (WORK_RATE / 1000);
    if (
      this.silenceMs >= cfg.endSilenceMs ||
      length >= cfg.maxSegmentMs ||
      (length >= cfg.softSplitMs && this.silenceMs >= cfg.softSilenceMs)
    ) {
      const copy = this.segment.copy();
      this.reset();
      this.options.emit(copy, this.speaker);
      return;
    }
    const interim = this.options.emitInterim;
    if (interim && cfg.interimEveryMs > 0 && length - this.lastInterimMs >= cfg.interimEveryMs) {
      this.lastInterimMs = length;
      interim(this.segment.tail(INTERIM_WINDOW_SAMPLES), this.speaker);
    }
  }

  reset(): void {
    this.segment.clear();
    this.active = false;
    this.silenceMs = 0;
    this.lastInterimMs = 0;
    this.options.onActivity?.(false, this.speaker);
  }

  /** Stops listening and hands on the open segment, whatever its length. */
  stop(): void {
    this.running = false;
    if (this.active && this.segment.length > 0) {
      const copy = this.segment.copy();
      this.reset();
      this.options.emit(copy, this.speaker);
    }
    this.tap?.close();
    this.tap = null;
  }
}
