import { describe, expect, it } from "vitest";
import type { Speaker } from "../session/records";
import { gateSettings } from "./segmenter";
import { DEFAULT_SETTINGS } from "../assistant/settings";
import { frames } from "../test-support/signals";
import { FRAME_SAMPLES, frameLevel, thresholds, VadChannel, type GateSettings } from "./vad";


const LOUD = 0.5;

function gate(over: Partial<typeof DEFAULT_SETTINGS> = {}): GateSettings {
  return gateSettings({ ...DEFAULT_SETTINGS, ...over });
}

function detector(cfg: GateSettings, speaker: Speaker = "student") {
  const segments: Float32Array[] = [];
  // lengths only: long runs would otherwise keep every 12 s window alive
  const interims: { length: number }[] = [];
  const activity: boolean[] = [];
  const floors: number[] = [];
  let clock = 0;
  const ch = new VadChannel({
    source: null,
    speaker,
    cfg,
    emit: (s, who) => {
      expect(who).toBe(speaker);
      segments.push(s);
    },
    emitInterim: (s) => interims.push({ length: s.length }),
    onActivity: (a) => activity.push(a),
    onNoiseFloor: (_who, level) => floors.push(level),
    now: () => clock,
  });
  void ch.start(16000);
  const feed = (samples: Float32Array, block = 4096) => {
    for (let at = 0; at < samples.length; at += block) ch.onSamples(samples.subarray(at, at + block));
  };
  const lengths = () => segments.map((s) => s.length / FRAME_SAMPLES);
  return { ch, segments, interims, activity, floors, feed, lengths, tick: (ms: number) => (clock += ms) };
}

describe("thresholds over the noise floor", () => {
  it.each([
    { floor: 0.001, start: 0.012, stop: 0.005 },
    { floor: 0.02, start: 0.07, stop: 0.044 },
    { floor: 0.08, start: 0.28, stop: 0.176 },
    { floor: 0, start: 0.012, stop: 0.005 },
    // 2.2 × floor is above 0.8 × start only when the start threshold is its minimum
    { floor: 0.004, start: 0.014, stop: 0.0088 },
    { floor: 0.003, start: 0.012, stop: 0.0066 },
  ])("floor $floor: start $start, stop $stop", ({ floor, start, stop }) => {
    const t = thresholds(floor);
    expect(t.start).toBeCloseTo(start, 9);
    expect(t.stop).toBeCloseTo(stop, 9);
  });

  it("a floor of 0.1 is capped at 0.08, giving 0.28 and 0.176", () => {
    const d = detector(gate());
    d.feed(frames(20, 0.1));
    expect(d.floors).toEqual([0.08]);
  });

  it("the level of a frame is its root mean square", () => {
    expect(frameLevel(frames(1, 0.25))).toBeCloseTo(0.25, 6);
    expect(frameLevel(Float32Array.from({ length: 512 }, (_, i) => (i < 256 ? 0.4 : 0)))).toBeCloseTo(Math.sqrt(0.08), 6);
  });
});

describe("noise floor memory", () => {
  it("is the lowest frame of the last ten 16-frame buckets and the open one", () => {
    const ch = new VadChannel({ source: null, speaker: "coach", cfg: gate(), emit: () => {} });
    const seen: number[] = [];
    // bucket 1 holds a 0.01 frame; ten louder buckets later it is forgotten
    for (let i = 0; i < 16; i++) seen.push(ch.trackNoiseFloor(i === 3 ? 0.01 : 0.05));
    expect(seen[2]).toBe(0.05);
    expect(seen.slice(3)).toEqual(Array(13).fill(0.01));
    for (let b = 0; b < 9; b++) for (let i = 0; i < 16; i++) seen.push(ch.trackNoiseFloor(0.06));
    expect(seen.at(-1)).toBe(0.01);
    expect(ch.minima).toHaveLength(10);
    expect(ch.trackNoiseFloor(0.07)).toBe(0.01);
    for (let i = 0; i < 15; i++) ch.trackNoiseFloor(0.07);
    // the eleventh bucket pushed the first one (and its 0.01) out
    expect(ch.minima[0]).toBe(0.06);
    expect(ch.trackNoiseFloor(0.09)).toBe(0.06);
  });

  it("is reported at most once a second", () => {
    const d = detector(gate());
    d.feed(frames(10, 0.001));
    d.tick(999);
    d.feed(frames(10, 0.001));
    d.tick(1);
    d.feed(frames(1, 0.001));
    expect(d.floors).toHaveLength(2);
    expect(d.floors[0]).toBeCloseTo(0.001, 9);
  });
});

describe("voice activity detector", () => {
  it.each([
    // micSilenceSeconds → quiet frames that end the segment
    { silence: 0.7, quiet: 22 },
    { silence: 0.1, quiet: 5 },
    { silence: 0.15, quiet: 5 },
    { silence: 0.16, quiet: 5 },
    { silence: 0.17, quiet: 6 },
    { silence: 2, quiet: 63 },
  ])("with micSilenceSeconds $silence a segment ends after $quiet quiet frames, silence included", ({ silence, quiet }) => {
    const d = detector(gate({ micSilenceSeconds: silence }));
    d.feed(frames(10, 0));
    d.feed(frames(40, LOUD));
    d.feed(frames(quiet - 1, 0));
    expect(d.segments).toHaveLength(0);
    d.feed(frames(1, 0));
    expect(d.lengths()).toEqual([40 + quiet]);
    expect(d.activity).toEqual([true, false]);
  });

  it.each([
    { chunking: true, seconds: 15, cut: 469 },
    { chunking: true, seconds: 1, cut: 63 },
    { chunking: true, seconds: 2.5, cut: 79 },
    { chunking: false, seconds: 15, cut: 1875 },
  ])("uninterrupted speech (chunking $chunking, $seconds s) is cut at $cut frames", ({ chunking, seconds, cut }) => {
    const d = detector(gate({ chunkingEnabled: chunking, chunkSeconds: seconds }));
    d.feed(frames(cut * 2 + 5, LOUD));
    expect(d.lengths()).toEqual([cut, cut]);
  });

  it("splits speech longer than 7 s at a pause of 8 quiet frames; the same pause earlier does not", () => {
    const d = detector(gate());
    d.feed(frames(100, LOUD)); // 3.2 s
    d.feed(frames(8, 0));
    d.feed(frames(100, LOUD)); // 6.6 s in
    expect(d.segments).toHaveLength(0);
    d.feed(frames(12, LOUD)); // 7.04 s
    d.feed(frames(7, 0));
    expect(d.segments).toHaveLength(0);
    d.feed(frames(1, 0));
    expect(d.lengths()).toEqual([228]);
  });

  it("a 7-frame pause (224 ms) after 7 s is not a split", () => {
    const d = detector(gate());
    d.feed(frames(220, LOUD));
    d.feed(frames(7, 0));
    d.feed(frames(10, LOUD));
    expect(d.segments).toHaveLength(0);
  });

  it.each([
    { level: 0.27, starts: false },
    { level: 0.28, starts: true },
    { level: 0.08, starts: false },
    { level: 0.011, starts: false },
  ])("the very first frame at $level starts a segment: $starts", ({ level, starts }) => {
    const d = detector(gate());
    d.feed(frames(1, level));
    expect(d.ch.active).toBe(starts);
  });

  it.each([
    // quiet room: floor 0.001 → start 0.012, stop 0.005
    { floor: 0.001, speech: 0.012, starts: true },
    { floor: 0.001, speech: 0.0119, starts: false },
    { floor: 0.02, speech: 0.07, starts: true },
    { floor: 0.02, speech: 0.069, starts: false },
  ])("after a room at $floor, speech at $speech starts: $starts", ({ floor, speech, starts }) => {
    const d = detector(gate());
    d.feed(frames(32, floor));
    d.feed(frames(1, speech));
    expect(d.ch.active).toBe(starts);
  });

  it("frames under the stop threshold count as quiet, frames at it reset the count", () => {
    const d = detector(gate({ micSilenceSeconds: 0.1 }));
    d.feed(frames(32, 0.001)); // floor 0.001: stop 0.005
    d.feed(frames(5, LOUD));
    d.feed(frames(4, 0.0049));
    d.feed(frames(1, 0.0051));
    d.feed(frames(4, 0.0049));
    expect(d.segments).toHaveLength(0);
    d.feed(frames(1, 0.0049));
    expect(d.lengths()).toEqual([15]);
  });

  it("with the detector off, the stream is cut into back-to-back segments of the maximum length", () => {
    const d = detector(gate({ vadEnabled: false, chunkSeconds: 1 }));
    // 2,000 ms is 62.5 frames: each segment runs to the 63rd
    d.feed(frames(63 * 3 + 10, 0));
    expect(d.lengths()).toEqual([63, 63, 63]);
    expect(d.floors).toEqual([]);
  });

  it("sends the last 12 s of a growing segment for an interim every 1,100 ms", () => {
    const d = detector(gate({ chunkingEnabled: false }));
    d.feed(frames(1, LOUD)); // starts the segment: 32 ms
    d.feed(frames(33, LOUD)); // 1,088 ms
    expect(d.interims).toHaveLength(0);
    d.feed(frames(1, LOUD)); // 1,120 ms
    expect(d.interims.map((s) => s.length / 16)).toEqual([1120]);
    d.feed(frames(34, LOUD)); // 2,208 ms: 1,088 after the last
    expect(d.interims).toHaveLength(1);
    d.feed(frames(1, LOUD));
    expect(d.interims.map((s) => s.length / 16)).toEqual([1120, 2240]);
    d.feed(frames(400, LOUD));
    expect(d.interims.at(-1)!.length).toBe(192000);
  });

  it("makes no interims when the engine is online", () => {
    const d = detector(gate({ transcriptionEngine: "stt" }));
    d.feed(frames(100, LOUD));
    expect(d.interims).toHaveLength(0);
  });

  it("interims start over with each segment", () => {
    const d = detector(gate({ micSilenceSeconds: 0.1 }));
    d.feed(frames(40, LOUD));
    d.feed(frames(5, 0));
    d.feed(frames(35, LOUD));
    expect(d.interims.map((s) => s.length / 16)).toEqual([1120, 1120]);
  });

  it("frames that straddle blocks of odd sizes are cut the same", () => {
    const a = detector(gate());
    const b = detector(gate());
    const signal = new Float32Array([...frames(10, 0), ...frames(50, LOUD), ...frames(30, 0)]);
    a.feed(signal);
    b.feed(signal, 333);
    expect(b.lengths()).toEqual(a.lengths());
    expect(Array.from(b.segments[0])).toEqual(Array.from(a.segments[0]));
  });

  it("stop hands on the open segment whatever its length, and nothing when idle", () => {
    const d = detector(gate());
    d.feed(frames(3, LOUD));
    d.ch.stop();
    expect(d.lengths()).toEqual([3]);
    expect(d.activity).toEqual([true, false]);
    const idle = detector(gate());
    idle.feed(frames(3, 0));
    idle.ch.stop();
    expect(idle.segments).toHaveLength(0);
    expect(idle.activity).toEqual([]);
  });

  it("resamples a 48 kHz input to 16 kHz frames", () => {
    const d = detector(gate({ micSilenceSeconds: 0.1 }));
    void d.ch.start(48000);
    d.feed(new Float32Array([...frames(30, LOUD), ...frames(15, 0)]).map((v, i) => (Math.floor(i / 3) % 2 === 0 ? Math.abs(v) : -Math.abs(v))));
    expect(d.lengths()).toEqual([15]);
  });
});
