/**
 * The live-audio test page: runs the real capture, segmenter and transcription modules through
 * the bridge and keeps what they reported, for the browser tests (fake page object) and the real
 * application (native recording) alike.
 */
import { DEFAULT_SETTINGS } from "../../assistant/settings";
import type { AudioChunk } from "../../bridge/types";
import type { Speaker } from "../../session/records";
import { startNativeCapture, startWebViewCapture, type LiveCapture } from "../../audio/capture";
import { startLevelMeter, type AudioLevels } from "../../audio/levels";
import { createTranscriber, SpeechSegmenter, type SegmenterCapture, type SegmenterSettings, type Transcriber } from "../../audio/segmenter";
import { openAudioTap } from "../../audio/tap";
import type { SegmentKind, TranscribeTimings } from "../../audio/transcriber";

export interface LabReport {
  /** Milliseconds since the start on the page clock; `audioAt`: the audio context's seconds. */
  activity: { at: number; audioAt: number; active: boolean; speaker: Speaker }[];
  segments: { at: number; kind: SegmentKind }[];
  finals: { at: number; text: string; speaker: Speaker; voice: number | null }[];
  interims: string[];
  errors: string[];
  vad: boolean;
  /** Highest level each side's meter showed. */
  peak: { system: number; mic: number };
  timings: TranscribeTimings[];
}

export interface AudioLab {
  start(settings: Partial<SegmenterSettings>): Promise<{ hasSystemAudio: boolean; hasMic: boolean }>;
  stop(): Promise<LabReport>;
  report(): LabReport;
  /**
   * Emits groups of chunks (one per source, 100 ms each) as native events through the fake page
   * object, paced by the capture's audio clock so that they stay `aheadS` ahead of playback:
   * back to back however late the page's timers run.
   */
  play(groups: AudioChunk[][], aheadS: number): Promise<{ audioStart: number }>;
  /** Tries the web view's own capture path; its failure text, or what it captured. */
  webViewCapture(): Promise<{ error: string } | { ok: { video: boolean; hasSystemAudio: boolean; mic: boolean } }>;
  /**
   * The segmenter's own work in this engine: both sides' detectors fed `seconds` of 48 kHz
   * speech-like blocks directly (no graph); milliseconds of page time per second of audio.
   */
  benchSegmenter(seconds: number): Promise<{ msPerAudioSecond: number }>;
  /** Runs an oscillator through a listening tap until the first block arrives. */
  probeTap(): Promise<{ kind: string; blockLength: number; level: number; rate: number }>;
}

declare global {
  interface Window {
    __audioLab?: AudioLab;
  }
}

let capture: LiveCapture | null = null;
let transcriber: Transcriber | null = null;
let stopMeter: (() => void) | null = null;
let t0 = 0;
let report: LabReport = emptyReport();

function emptyReport(): LabReport {
  return { activity: [], segments: [], finals: [], interims: [], errors: [], vad: false, peak: { system: 0, mic: 0 }, timings: [] };
}

const since = () => Math.round(performance.now() - t0);

window.__audioLab = {
  async start(overrides) {
    report = emptyReport();
    t0 = performance.now();
    const settings: SegmenterSettings = { ...DEFAULT_SETTINGS, ...overrides };
    // As the session engine fills them from the settings (the native side requires both).
    capture = await startNativeCapture({ audioSource: settings.audioSource, maxHeight: 360, frameRate: 10, quality: "low", audioCleanup: true });
    stopMeter = startLevelMeter(capture, (levels: AudioLevels) => {
      report.peak.system = Math.max(report.peak.system, levels.system ?? 0);
      report.peak.mic = Math.max(report.peak.mic, levels.mic ?? 0);
    });
    transcriber = createTranscriber(
      capture,
      settings,
      {
        onFinal: (text, speaker, voice) => report.finals.push({ at: since(), text, speaker, voice: voice ?? null }),
        onActivity: (active, speaker) =>
          report.activity.push({ at: since(), audioAt: capture?.audioContext.currentTime ?? 0, active, speaker }),
        onInterim: (text) => report.interims.push(text),
        onError: (text) => report.errors.push(text),
        onVad: (on) => (report.vad = on),
        onSegment: (kind) => report.segments.push({ at: since(), kind }),
      },
      { timings: (t) => report.timings.push(t) },
    );
    await transcriber.start();
    return { hasSystemAudio: capture.hasSystemAudio, hasMic: capture.micNode != null };
  },

  async stop() {
    await transcriber?.stop();
    stopMeter?.();
    capture?.stop();
    transcriber = null;
    capture = null;
    return report;
  },

  report: () => report,

  async play(groups, aheadS) {
    const fake = (window as unknown as { __fakeIpc?: { emit(e: string, p: unknown): void } }).__fakeIpc;
    if (!fake || !capture) throw new Error("no capture and fake page object to play through");
    const clock = capture.audioContext;
    const audioStart = clock.currentTime + 0.06;
    let queued = 0;
    for (const group of groups) {
      while (audioStart + queued > clock.currentTime + aheadS) await new Promise((resolve) => setTimeout(resolve, 10));
      for (const chunk of group) fake.emit("native-audio-chunk", chunk);
      const first = group[0];
      queued += atob(first.pcmS16le).length / (2 * first.channels * first.sampleRate);
    }
    return { audioStart };
  },

  async webViewCapture() {
    try {
      const c = await startWebViewCapture({ audioSource: "both" });
      const ok = { video: c.videoTrack != null, hasSystemAudio: c.hasSystemAudio, mic: c.micNode != null };
      c.stop();
      return { ok };
    } catch (e) {
      return { error: e instanceof Error ? e.message : String(e) };
    }
  },

  async benchSegmenter(seconds) {
    const rate = 48000;
    const context = new OfflineAudioContext(1, 128, rate);
    const node = () => context.createGain();
    const capture = { audioContext: context, merged: node(), systemNode: node(), micNode: node() } as unknown as SegmenterCapture;
    const taps: ((b: Float32Array) => void)[] = [];
    const seg = new SpeechSegmenter(
      capture,
      { ...DEFAULT_SETTINGS, transcriptionEngine: "stt" },
      { onFinal() {} },
      {
        openTap: async (_s, onBlock) => (taps.push(onBlock), { kind: "worklet", close() {} }),
        commands: { localTranscribe: async () => "", onlineTranscribe: async () => "", identifyVoice: async () => null },
      },
    );
    await seg.start();
    const blocks: Float32Array[] = [];
    for (let at = 0; at < seconds * rate; at += 4096) {
      const b = new Float32Array(4096);
      for (let i = 0; i < b.length; i++) {
        const t = (at + i) / rate;
        b[i] = t % 2.5 < 1.5 ? 0.3 * Math.sin(2 * Math.PI * 200 * t) : 0.001 * Math.sin(t * 9000);
      }
      blocks.push(b);
    }
    const begin = performance.now();
    for (const b of blocks) for (const tap of taps) tap(b);
    const spent = performance.now() - begin;
    await seg.stop();
    return { msPerAudioSecond: spent / seconds };
  },

  async probeTap() {
    const context = new AudioContext();
    await context.resume().catch(() => {});
    const osc = context.createOscillator();
    osc.frequency.value = 440;
    osc.start();
    let resolveBlock!: (b: Float32Array) => void;
    const first = new Promise<Float32Array>((resolve) => (resolveBlock = resolve));
    const tap = await openAudioTap(osc, (block) => {
      // The first blocks can hold the filter's settling; take one with signal in it.
      if (block.some((v) => v !== 0)) resolveBlock(block);
    });
    const block = await first;
    tap.close();
    osc.stop();
    await context.close();
    let sum = 0;
    for (const v of block) sum += v * v;
    return { kind: tap.kind, blockLength: block.length, level: Math.sqrt(sum / block.length), rate: context.sampleRate };
  },
};
document.getElementById("root")!.textContent = "Звук";
