/**
 * Cost of the segmenter on the page's script thread: what runs per processing block of each
 * side (resampling, frames, levels, noise floor) for 48 kHz audio, and the page's share of a
 * segment's way from its close to its line (WAV, Base64, filters) with an instant recognizer.
 * Run with bench/pages_bench.sh; each figure is per second of audio or per segment.
 */
import { bench, describe } from "vitest";
import { DEFAULT_SETTINGS } from "../assistant/settings";
import { asAudioContext, FakeAudioContext } from "../test-support/fakeAudio";
import { SpeechSegmenter, type SegmenterCapture } from "./segmenter";
import type { AudioTap, OpenTap } from "./tap";
import type { SpeechCommands } from "./transcriber";

const RATE = 48000;
const BLOCK = 4096;
const SECONDS = 10;

/** 10 s of speech-like audio: 1.5 s of a warbling tone, 1 s of faint noise, repeated. */
function speechLike(seconds: number): Float32Array {
  const out = new Float32Array(seconds * RATE);
  let seed = 1;
  for (let i = 0; i < out.length; i++) {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    const noise = (seed / 0x7fffffff - 0.5) * 0.002;
    const t = i / RATE;
    const voiced = t % 2.5 < 1.5;
    out[i] = noise + (voiced ? 0.3 * Math.sin(2 * Math.PI * (180 + 40 * Math.sin(t * 6)) * t) : 0);
  }
  return out;
}

const AUDIO = speechLike(SECONDS);
const BLOCKS: Float32Array[] = [];
for (let at = 0; at + BLOCK <= AUDIO.length; at += BLOCK) BLOCKS.push(AUDIO.slice(at, at + BLOCK));

const instant: SpeechCommands = {
  localTranscribe: async () => "Расскажите о своём последнем проекте",
  onlineTranscribe: async () => "",
  identifyVoice: async () => 1,
};

function segmenter(engine: "local" | "stt") {
  const ctx = new FakeAudioContext(RATE);
  const capture = {
    audioContext: asAudioContext(ctx),
    merged: ctx.createGain(),
    systemNode: ctx.createGain(),
    micNode: ctx.createGain(),
  } as unknown as SegmenterCapture;
  const taps: ((b: Float32Array) => void)[] = [];
  const openTap: OpenTap = async (_source, onBlock) => {
    taps.push(onBlock);
    return { kind: "worklet", close() {} } satisfies AudioTap;
  };
  const seg = new SpeechSegmenter(capture, { ...DEFAULT_SETTINGS, transcriptionEngine: engine }, { onFinal() {} }, { openTap, commands: instant });
  return { seg, taps };
}

describe(`segmenter, both sides, ${SECONDS} s of 48 kHz audio per run`, () => {
  for (const engine of ["stt", "local"] as const) {
    const { seg, taps } = segmenter(engine);
    void seg.start();
    bench(`detectors, engine ${engine} (${engine === "local" ? "with" : "no"} interims)`, () => {
      for (const block of BLOCKS) for (const tap of taps) tap(block);
    });
  }
});

describe("page share of one 3 s segment: close, WAV and Base64, filters (recognizer answers at once)", () => {
  const segment = AUDIO.slice(0, 3 * 16000);
  const { seg } = segmenter("stt");
  bench("transcribe one segment", async () => {
    await seg.transcribe(segment, "student");
  });
});
