import { describe, expect, it } from "vitest";
import type { AudioChunk } from "../bridge/types";
import { asAudioContext, FakeAudioContext, FakeNode } from "../test-support/fakeAudio";
import { chunkStartTime, playNativeAudioChunks } from "./chunks";
import { bytesToBase64 } from "./wav";

describe("chunk start time", () => {
  it.each([
    // now, stored next, start
    { now: 0, next: 0, start: 0.06 },
    { now: 10, next: 10.5, start: 10.5 },
    { now: 10, next: 10.75, start: 10.75 },
    { now: 10, next: 10.8, start: 10.06 },
    { now: 10, next: 9, start: 10.06 },
    { now: 10, next: 10.03, start: 10.06 },
  ])("now $now, queue at $next → $start", ({ now, next, start }) => {
    expect(chunkStartTime(now, next)).toBeCloseTo(start, 9);
  });
});

function chunk(source: "system" | "mic", bytes: number, extra: Partial<AudioChunk> = {}): AudioChunk {
  return { source, sampleRate: 48000, channels: 2, pcmS16le: bytesToBase64(new Uint8Array(bytes)), ...extra };
}

async function player(targets: { system: boolean; mic: boolean } = { system: true, mic: true }) {
  const ctx = new FakeAudioContext();
  const system = targets.system ? ctx.createGain() : null;
  const mic = targets.mic ? ctx.createGain() : null;
  let handler: ((c: AudioChunk) => void) | null = null;
  let unlistened = 0;
  const end = await playNativeAudioChunks(asAudioContext(ctx), { system: system as never, mic: mic as never }, async (h) => {
    handler = h;
    return () => unlistened++;
  });
  const send = (c: unknown) => handler!(c as AudioChunk);
  return { ctx, system, mic, end, send, unlistened: () => unlistened };
}

describe("native chunk playback", () => {
  it("a 100 ms stereo chunk at 48 kHz becomes one buffer of 4,800 frames into the system node", async () => {
    const p = await player();
    p.send(chunk("system", 19200));
    expect(p.ctx.sources).toHaveLength(1);
    const [s] = p.ctx.sources;
    expect([s.buffer!.numberOfChannels, s.buffer!.length, s.buffer!.sampleRate]).toEqual([2, 4800, 48000]);
    expect(s.outputs.has(p.system!)).toBe(true);
    expect(s.startedAt).toBeCloseTo(0.06, 9);
  });

  it("keeps the channels apart and the samples signed", async () => {
    const p = await player();
    p.send({ source: "mic", sampleRate: 16000, channels: 2, pcmS16le: bytesToBase64(Uint8Array.from([0x00, 0x80, 0xff, 0x7f])) });
    const b = p.ctx.sources[0].buffer!;
    expect([b.data[0][0], b.data[1][0]]).toEqual([-1, 32767 / 32768]);
    expect(p.ctx.sources[0].outputs.has(p.mic!)).toBe(true);
  });

  it.each<[string, unknown]>([
    ["a chunk of 1 byte", chunk("mic", 1, { channels: 1 })],
    ["no channels", chunk("mic", 400, { channels: 0 })],
    ["a sample rate of 0", chunk("mic", 400, { sampleRate: 0 })],
    ["a sample rate that is not a number", chunk("mic", 400, { sampleRate: "fast" as never })],
    ["text that is not Base64", { ...chunk("mic", 4), pcmS16le: "%%%" }],
    ["no PCM text", { ...chunk("mic", 4), pcmS16le: 17 }],
    ["a rate the web view cannot hold", chunk("mic", 400, { sampleRate: 7 })],
    ["no payload", null],
    ["a source without a target", chunk("system", 400)],
  ])("skips %s", async (_what, payload) => {
    const p = await player({ system: false, mic: true });
    expect(() => p.send(payload)).not.toThrow();
    expect(p.ctx.sources).toHaveLength(0);
  });

  it("a 3-byte mono chunk gives 1 frame", async () => {
    const p = await player();
    p.send(chunk("mic", 3, { channels: 1 }));
    expect(p.ctx.sources[0].buffer!.length).toBe(1);
  });

  it("plays each source back to back, resets a late or far-ahead queue", async () => {
    const p = await player();
    p.send(chunk("system", 19200));
    p.send(chunk("system", 19200));
    p.send(chunk("mic", 19200));
    expect(p.ctx.sources.map((s) => s.startedAt)).toEqual([0.06, expect.closeTo(0.16, 9), 0.06]);
    // Late: the queue ended before now + 60 ms.
    p.ctx.currentTime = 5;
    p.send(chunk("system", 19200));
    expect(p.ctx.sources[3].startedAt).toBeCloseTo(5.06, 9);
    // Six more fill the queue to 0.76 s ahead; the next one (a suspended context's backlog)
    // starts 60 ms after now instead.
    for (let i = 0; i < 6; i++) p.send(chunk("system", 19200));
    expect(p.ctx.sources.at(-1)!.startedAt).toBeCloseTo(5.66, 9);
    p.send(chunk("system", 19200));
    expect(p.ctx.sources.at(-1)!.startedAt).toBeCloseTo(5.06, 9);
  });

  it("a sample rate that changes mid-stream plays at each chunk's own rate, still back to back", async () => {
    const p = await player();
    p.send(chunk("mic", 19200));
    p.send(chunk("mic", 3200, { sampleRate: 16000, channels: 1 }));
    p.send(chunk("mic", 8820, { sampleRate: 44100, channels: 1 }));
    expect(p.ctx.sources.map((s) => [s.buffer!.sampleRate, s.buffer!.length])).toEqual([
      [48000, 4800],
      [16000, 1600],
      [44100, 4410],
    ]);
    expect(p.ctx.sources.map((s) => s.startedAt)).toEqual([0.06, expect.closeTo(0.16, 9), expect.closeTo(0.26, 9)]);
  });

  it("ignores chunks after the end and unsubscribes once", async () => {
    const p = await player();
    p.end();
    p.end();
    p.send(chunk("system", 19200));
    expect(p.ctx.sources).toHaveLength(0);
    expect(p.unlistened()).toBe(1);
    expect(p.system).toBeInstanceOf(FakeNode);
  });
});
