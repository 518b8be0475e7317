import { describe, expect, it } from "vitest";
import { LinearResampler } from "./resampler";
import { SampleRing } from "./ring";

const ramp = (n: number, from = 0) => Float32Array.from({ length: n }, (_, i) => from + i);

describe("linear resampler", () => {
  it.each([
    { rate: 48000, input: 12, want: [0, 3, 6, 9] },
    { rate: 16000, input: 4, want: [0, 1, 2, 3] },
    { rate: 32000, input: 5, want: [0, 2, 4] },
    // 24 kHz: every 1.5 samples, halfway between neighbours
    { rate: 24000, input: 6, want: [0, 1.5, 3, 4.5] },
    // 8 kHz: two outputs per input, the last one held (no right neighbour in the block)
    { rate: 8000, input: 3, want: [0, 0.5, 1, 1.5, 2, 2] },
  ])("$rate Hz, one block of $input ramp samples", ({ rate, input, want }) => {
    expect(Array.from(new LinearResampler(rate).process(ramp(input)))).toEqual(want);
  });

  it.each([
    { rate: 48000, sizes: [4096, 4096, 4096] },
    { rate: 48000, sizes: [5, 7, 1, 11, 100] },
    { rate: 44100, sizes: [4096, 4096, 4096, 4096] },
    { rate: 44100, sizes: [1000, 3, 777, 2316] },
  ])("$rate Hz carries its position across blocks $sizes", ({ rate, sizes }) => {
    const whole = ramp(sizes.reduce((a, b) => a + b));
    const r = new LinearResampler(rate);
    const out: number[] = [];
    let at = 0;
    for (const n of sizes) {
      out.push(...r.process(whole.subarray(at, at + n)));
      at += n;
    }
    // On a ramp, output k sits at input position k × ratio (the held block ends round down).
    const ratio = rate / 16000;
    expect(out.length).toBe(Math.ceil(whole.length / ratio));
    out.forEach((v, k) => {
      const pos = k * ratio;
      const blockEnd = sizes.reduce<number[]>((ends, n) => [...ends, (ends.at(-1) ?? 0) + n], []).find((e) => e > pos)!;
      expect(v).toBeCloseTo(Math.min(pos, blockEnd - 1), 3);
    });
  });

  it("an empty block changes nothing", () => {
    const r = new LinearResampler(48000);
    r.process(ramp(4));
    const before = r.position;
    expect(r.process(new Float32Array(0)).length).toBe(0);
    expect(r.position).toBe(before);
  });
});

describe("sample ring", () => {
  it.each([
    { capacity: 5, pushes: [[1, 2, 3]], read: 10, want: [1, 2, 3], filled: 3 },
    { capacity: 5, pushes: [[1, 2, 3]], read: 2, want: [2, 3], filled: 3 },
    { capacity: 5, pushes: [[1, 2, 3], [4, 5, 6, 7]], read: 5, want: [3, 4, 5, 6, 7], filled: 5 },
    { capacity: 5, pushes: [[1, 2, 3], [4, 5, 6, 7]], read: 3, want: [5, 6, 7], filled: 5 },
    { capacity: 4, pushes: [[1, 2, 3, 4, 5, 6, 7, 8, 9, 10]], read: 4, want: [7, 8, 9, 10], filled: 4 },
    { capacity: 4, pushes: [[1], [2, 3, 4, 5, 6, 7, 8, 9, 10, 11]], read: 4, want: [8, 9, 10, 11], filled: 4 },
    { capacity: 3, pushes: [[1], [2], [3], [4]], read: 0, want: [], filled: 3 },
    { capacity: 0, pushes: [[1, 2]], read: 5, want: [2], filled: 1 },
  ])("capacity $capacity, pushes $pushes, read $read", ({ capacity, pushes, read, want, filled }) => {
    const ring = new SampleRing(capacity);
    for (const p of pushes) ring.push(Float32Array.from(p));
    expect(Array.from(ring.read(read))).toEqual(want);
    expect(ring.filled).toBe(filled);
    // reading leaves the samples in place
    expect(Array.from(ring.read(read))).toEqual(want);
  });

  it("clear empties it; later pushes start afresh", () => {
    const ring = new SampleRing(4);
    ring.push(Float32Array.from([1, 2, 3]));
    ring.clear();
    expect(ring.read(4).length).toBe(0);
    ring.push(Float32Array.from([9]));
    expect(Array.from(ring.read(4))).toEqual([9]);
  });
});
