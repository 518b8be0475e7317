import { describe, expect, it } from "vitest";
import { DEFAULT_SETTINGS } from "../assistant/settings";
import { asAudioContext, FakeAudioContext, FakeNode } from "../test-support/fakeAudio";
import { createTranscriber, maxSegmentMs, SpeechSegmenter, type SegmenterCapture, type SegmenterSettings } from "./segmenter";
import type { AudioTap, OpenTap } from "./tap";
import type { SpeechCommands } from "./transcriber";
import { frames } from "../test-support/signals";
import { WebSpeechRecognizer } from "./webSpeech";

const LOUD = 0.5;

function settings(over: Partial<SegmenterSettings> = {}): SegmenterSettings {
  return { ...DEFAULT_SETTINGS, ...over };
}

/** A capture (16 kHz unless told: the resampler passes samples through) whose taps the test feeds. */
function rig(
  over: Partial<SegmenterSettings> = {},
  nodes: { system?: boolean; mic?: boolean } = { system: true, mic: true },
  rate = 16000,
) {
  const ctx = new FakeAudioContext(rate);
  const merged = ctx.createGain();
  const systemNode = nodes.system ? ctx.createGain() : null;
  const micNode = nodes.mic ? ctx.createGain() : null;
  const capture = { audioContext: asAudioContext(ctx), merged, systemNode, micNode } as unknown as SegmenterCapture;
  const taps = new Map<unknown, (block: Float32Array) => void>();
  const closed: unknown[] = [];
  const openTap: OpenTap = async (source, onBlock) => {
    taps.set(source, onBlock);
    return { kind: "worklet", close: () => closed.push(source) } satisfies AudioTap;
  };
  const sent: { speaker: string; samples: number }[] = [];
  const log: unknown[][] = [];
  const commands: SpeechCommands = {
    localTranscribe: async (b64) => `текст ${(atob(b64).length - 44) / 2}`,
    onlineTranscribe: async () => "онлайн",
    identifyVoice: async () => 1,
  };
  const events = {
    onFinal: (text: string, speaker: string, voice?: number) => log.push(["final", text, speaker, voice]),
    onSegment: (kind: string) => log.push(["segment", kind]),
    onActivity: (active: boolean, speaker: string) => log.push(["activity", active, speaker]),
    onVad: (on: boolean) => log.push(["vad", on]),
    onInterim: (text: string) => log.push(["interim", text]),
  };
  const seg = new SpeechSegmenter(capture, settings(over), events, { openTap, commands });
  const original = seg.transcribe.bind(seg);
  seg.transcribe = (samples, speaker) => {
    if (samples.length >= 7200) sent.push({ speaker, samples: samples.length });
    return original(samples, speaker);
  };
  const feed = (node: unknown, samples: Float32Array) => {
    const tap = taps.get(node);
    if (!tap) throw new Error("no tap on that node");
    for (let at = 0; at < samples.length; at += 4096) tap(samples.subarray(at, at + 4096));
  };
  const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
  return { seg, ctx, merged, systemNode, micNode, taps, closed, sent, log, feed, flush, commands };
}

describe("derived values", () => {
  it.each([
    { chunkingEnabled: true, chunkSeconds: 15, ms: 15000 },
    { chunkingEnabled: true, chunkSeconds: 1, ms: 2000 },
    { chunkingEnabled: false, chunkSeconds: 1, ms: 60000 },
  ])("maximum segment, chunking $chunkingEnabled, $chunkSeconds s: $ms ms", ({ chunkingEnabled, chunkSeconds, ms }) => {
    expect(maxSegmentMs({ chunkingEnabled, chunkSeconds })).toBe(ms);
  });

  it.each([
    { over: { captureSeconds: 20, preRollSeconds: 4 }, ring: 336000, pre: 64000, cap: 320000 },
    { over: { captureSeconds: 0, preRollSeconds: -3 }, ring: 32000, pre: 0, cap: 16000 },
    { over: { captureSeconds: 2, preRollSeconds: 10 }, ring: 176000, pre: 160000, cap: 32000 },
    { over: { captureSeconds: 0.00003, preRollSeconds: 0.00003 }, ring: 32000, pre: 0, cap: 16000 },
  ])("ring and window sizes for $over", ({ over, ring, pre, cap }) => {
    const { seg } = rig(over);
    expect([seg.roll.capacity, seg.preRollSamples, seg.captureSamples]).toEqual([ring, pre, cap]);
  });
});

describe("mode vad", () => {
  it.each([
    { audioSource: "both", nodes: { system: true, mic: true }, sides: [["system", "student"], ["mic", "coach"]] },
    { audioSource: "both", nodes: { system: false, mic: true }, sides: [["mic", "coach"]] },
    { audioSource: "both", nodes: { system: false, mic: false }, sides: [["merged", "student"]] },
    { audioSource: "system", nodes: { system: true, mic: false }, sides: [["merged", "student"]] },
    { audioSource: "mic", nodes: { system: false, mic: true }, sides: [["merged", "coach"]] },
  ] as const)("audio source $audioSource with nodes $nodes listens to $sides", async ({ audioSource, nodes, sides }) => {
    const r = rig({ audioSource }, nodes);
    await r.seg.start();
    const name = (n: unknown) => (n === r.systemNode ? "system" : n === r.micNode ? "mic" : n === r.merged ? "merged" : "?");
    expect(r.seg.channels.map((c) => [name(c.source), c.speaker])).toEqual(sides);
    expect(r.log).toEqual([["vad", true]]);
  });

  it("sends each side's phrase as its speaker; the detectors run independently", async () => {
    const r = rig({ transcriptionEngine: "stt" });
    await r.seg.start();
    r.feed(r.systemNode, frames(8, 0));
    r.feed(r.micNode, frames(8, 0));
    r.feed(r.systemNode, frames(40, LOUD));
    r.feed(r.micNode, frames(40, LOUD));
    r.feed(r.micNode, frames(24, 0));
    r.feed(r.systemNode, frames(24, 0));
    await r.flush();
    expect(r.sent).toEqual([
      { speaker: "coach", samples: 62 * 512 },
      { speaker: "student", samples: 62 * 512 },
    ]);
    expect(r.log.filter((e) => e[0] === "final")).toEqual([
      ["final", "онлайн", "coach", undefined],
      ["final", "онлайн", "student", 1],
    ]);
  });

  it("a 400 ms burst ends as a segment but is dropped without request or report", async () => {
    const r = rig({ micSilenceSeconds: 0.1 });
    await r.seg.start();
    r.feed(r.systemNode, frames(8, 0));
    r.feed(r.systemNode, frames(8, LOUD)); // 256 ms + 160 ms of silence = 416 ms
    r.feed(r.systemNode, frames(10, 0));
    await r.flush();
    expect(r.log).toEqual([["vad", true], ["activity", true, "student"], ["activity", false, "student"]]);
  });

  it("stop hands on open segments, closes every tap and ignores later audio", async () => {
    const r = rig({ transcriptionEngine: "stt" });
    await r.seg.start();
    r.feed(r.systemNode, frames(30, LOUD));
    await r.seg.stop();
    await r.flush();
    expect(r.sent).toEqual([{ speaker: "student", samples: 30 * 512 }]);
    expect(r.closed).toHaveLength(2);
    expect(r.seg.channels).toEqual([]);
    r.feed(r.systemNode, frames(100, LOUD));
    expect(r.sent).toHaveLength(1);
  });

  it("the trigger does nothing in mode vad", async () => {
    const r = rig();
    await r.seg.start();
    r.seg.trigger();
    expect(r.log).toEqual([["vad", true]]);
  });

  it("keeps one interim in flight for all detectors; interims due meanwhile are skipped", async () => {
    const r = rig();
    const pending: ((text: string) => void)[] = [];
    (r.seg as unknown as { deps: { commands: SpeechCommands } }).deps.commands = {
      localTranscribe: () => new Promise<string>((resolve) => pending.push(resolve)),
      onlineTranscribe: async () => "",
      identifyVoice: async () => null,
    };
    await r.seg.start();
    r.feed(r.systemNode, frames(40, LOUD)); // due at 1,120 ms
    r.feed(r.micNode, frames(40, LOUD)); // due too, skipped
    r.feed(r.systemNode, frames(40, LOUD)); // due at 2,400 ms, skipped
    expect(pending).toHaveLength(1);
    pending[0]("первый");
    await r.flush();
    expect(r.log.at(-1)).toEqual(["interim", "Собеседник: первый"]);
    r.feed(r.micNode, frames(40, LOUD));
    expect(pending).toHaveLength(2);
  });

  it("the real interim skips while busy and clears the mark after a failure", async () => {
    const r = rig();
    let calls = 0;
    let fail!: (e: unknown) => void;
    (r.seg as unknown as { deps: { commands: SpeechCommands } }).deps.commands = {
      localTranscribe: () => (calls++, new Promise<string>((_, reject) => (fail = reject))),
      onlineTranscribe: async () => "",
      identifyVoice: async () => null,
    };
    const first = r.seg.interimDecode(frames(40, LOUD), "student");
    await r.seg.interimDecode(frames(40, LOUD), "coach");
    expect([calls, r.seg.interimBusy]).toEqual([1, true]);
    fail("сбой");
    await first;
    expect(r.seg.interimBusy).toBe(false);
    expect(r.log).toEqual([]);
  });
});

describe("mode instant", () => {
  it("sends the last captureSeconds of the mixed audio on each trigger", async () => {
    const r = rig({ recordingMode: "instant", captureSeconds: 20, preRollSeconds: 4 });
    await r.seg.start();
    expect(r.seg.channels).toEqual([]);
    r.feed(r.merged, new Float32Array(16000 * 3).fill(0.1));
    r.seg.trigger();
    r.feed(r.merged, new Float32Array(16000 * 25).fill(0.1));
    r.seg.trigger();
    await r.flush();
    expect(r.sent).toEqual([
      { speaker: "student", samples: 48000 },
      { speaker: "student", samples: 320000 },
    ]);
  });

  it("with clearBufferAfterCapture a second trigger within 450 ms sends nothing", async () => {
    const r = rig({ recordingMode: "instant", clearBufferAfterCapture: true, audioSource: "mic" });
    await r.seg.start();
    r.feed(r.merged, new Float32Array(16000).fill(0.1));
    r.seg.trigger();
    r.feed(r.merged, new Float32Array(7000).fill(0.1));
    r.seg.trigger();
    await r.flush();
    expect(r.sent).toEqual([{ speaker: "coach", samples: 16000 }]);
    expect(r.log.filter((e) => e[0] === "segment")).toEqual([
      ["segment", "sent"],
      ["segment", "done"],
    ]);
  });

  it("a trigger before start or after stop does nothing", async () => {
    const r = rig({ recordingMode: "instant" });
    r.seg.trigger();
    await r.seg.start();
    r.feed(r.merged, new Float32Array(16000).fill(0.1));
    await r.seg.stop();
    r.seg.trigger();
    await r.flush();
    expect(r.sent).toEqual([]);
    expect(r.closed).toEqual([r.merged]);
  });
});

describe("mode hotkey", () => {
  it("the first trigger arms with the pre-roll, the second sends", async () => {
    const r = rig({ recordingMode: "hotkey", preRollSeconds: 1 });
    await r.seg.start();
    r.feed(r.merged, new Float32Array(16000 * 3).fill(0.1));
    r.seg.trigger();
    r.feed(r.merged, new Float32Array(8192).fill(0.1));
    r.seg.trigger();
    await r.flush();
    expect(r.sent).toEqual([{ speaker: "student", samples: 16000 + 8192 }]);
    expect(r.log.filter((e) => e[0] === "activity")).toEqual([
      ["activity", true, "student"],
      ["activity", false, "student"],
    ]);
  });

  it("with no pre-roll the segment starts empty", async () => {
    const r = rig({ recordingMode: "hotkey", preRollSeconds: 0 });
    await r.seg.start();
    r.feed(r.merged, new Float32Array(16000).fill(0.1));
    r.seg.trigger();
    r.feed(r.merged, new Float32Array(8192).fill(0.1));
    r.seg.trigger();
    expect(r.sent).toEqual([{ speaker: "student", samples: 8192 }]);
  });

  it("an armed segment ends by itself at the maximum length, pre-roll included (11 s after the press)", async () => {
    const r = rig({ recordingMode: "hotkey", preRollSeconds: 4, chunkSeconds: 15 });
    await r.seg.start();
    r.feed(r.merged, new Float32Array(16000 * 5).fill(0.1));
    r.seg.trigger();
    r.feed(r.merged, new Float32Array(16000 * 11 - 4096).fill(0.1));
    expect(r.sent).toEqual([]);
    r.feed(r.merged, new Float32Array(4096).fill(0.1));
    expect(r.sent).toEqual([{ speaker: "student", samples: 16000 * 15 }]);
    expect(r.seg.armed).toBe(false);
  });

  it("stop sends an armed segment and waits for its transcription", async () => {
    const r = rig({ recordingMode: "hotkey", preRollSeconds: 1, audioSource: "mic" });
    await r.seg.start();
    r.feed(r.merged, new Float32Array(16000).fill(0.1));
    r.seg.trigger();
    await r.seg.stop();
    expect(r.log.at(-1)).toEqual(["final", "текст 16000", "coach", undefined]);
    expect(r.closed).toEqual([r.merged]);
  });
});

describe("end of speech", () => {
  // A 48 kHz context, as the native chunks arrive: 10 quiet frames (320 ms), then speech at
  // ±0.5 up to `speechEnds` (48 kHz samples, so 76,800 is the end of frame 50 at 16 kHz), then
  // silence, handed over in blocks of `block` samples. `decidedAt` is the count of input samples
  // once the 22nd quiet frame after the frame holding the last voiced sample is complete (704 ms
  // of silence with the default 0.7 s): the recognizer must be called while the block holding
  // that sample is handed over, not a block later and not after a timer.
  const speechCases = [
    { name: "on a frame boundary", speechEnds: 76800, faintTail: 0, decidedAt: 110590, samples: 31744 },
    // the last voiced 16 kHz sample is 200 into frame 51, which is loud: silence counts from its end
    { name: "200 samples into a frame", speechEnds: 77400, faintTail: 0, decidedAt: 112126, samples: 32256 },
    { name: "one sample before a frame's end", speechEnds: 78333, faintTail: 0, decidedAt: 112126, samples: 32256 },
    // four 16 kHz samples at 0.02 leave frame 51 under the stop threshold (RMS 0.0018): quiet
    {
      name: "with a faint tail too weak to make its frame loud",
      speechEnds: 76800,
      faintTail: 12,
      decidedAt: 110590,
      samples: 31744,
    },
  ];
  const blocks = [
    { block: 4096, what: "the worklet's blocks" },
    { block: 128, what: "render quanta" },
    { block: 4800, what: "100 ms chunks" },
    { block: 44100, what: "one long block" },
  ];

  it.each(speechCases.flatMap((c) => blocks.map((b) => ({ ...c, ...b }))))(
    "speech ending $name, in $what, is sent as the block with input sample $decidedAt arrives",
    async ({ speechEnds, faintTail, decidedAt, samples, block }) => {
      const r = rig({ transcriptionEngine: "local" }, { system: true, mic: false }, 48000);
      await r.seg.start();
      const input = new Float32Array(decidedAt + 3 * 48000);
      for (let i = 3 * 5120; i < speechEnds; i++) input[i] = i % 2 === 0 ? LOUD : -LOUD;
      for (let i = speechEnds; i < speechEnds + faintTail; i++) input[i] = 0.02;
      let fed = 0;
      const calls: { before: number; after: number; samples: number }[] = [];
      r.commands.localTranscribe = async (b64) => {
        calls.push({ before: fed, after: -1, samples: (atob(b64).length - 44) / 2 });
        return "почему";
      };
      const tap = r.taps.get(r.systemNode)!;
      for (let at = 0; at < input.length; at += block) {
        const piece = input.subarray(at, Math.min(at + block, input.length));
        const before = calls.length;
        tap(piece);
        fed += piece.length;
        for (const c of calls.slice(before)) c.after = fed;
      }
      // interims (every 1,100 ms of segment) come before; the final one is the last call
      const final = calls.at(-1)!;
      expect(final.samples).toBe(samples);
      expect(final.before).toBeLessThan(decidedAt);
      expect(final.after).toBeGreaterThanOrEqual(decidedAt);
      expect(calls.filter((c) => c.samples === samples)).toHaveLength(1);
    },
  );

  it("the 22nd quiet frame ends the segment and calls the recognizer within the same block", async () => {
    const r = rig({ transcriptionEngine: "local" }, { system: true, mic: false });
    await r.seg.start();
    r.commands.localTranscribe = async (b64) => {
      r.log.push(["recognizer", (atob(b64).length - 44) / 2]);
      return "почему";
    };
    r.feed(r.systemNode, frames(10, 0));
    r.feed(r.systemNode, frames(40, LOUD));
    r.feed(r.systemNode, frames(21, 0));
    expect(r.log.filter((e) => e[0] === "segment")).toEqual([]);
    r.log.length = 0;
    r.feed(r.systemNode, frames(1, 0));
    // no await in between: nothing waits for a timer or the next block
    expect(r.log).toEqual([["activity", false, "student"], ["segment", "sent"], ["recognizer", 62 * 512]]);
  });
});

describe("createTranscriber", () => {
  it.each([
    { engine: "local", capture: true, kind: "segmenter" },
    { engine: "stt", capture: true, kind: "segmenter" },
    { engine: "webspeech", capture: true, kind: "webspeech" },
    { engine: "local", capture: false, kind: "webspeech" },
  ] as const)("engine $engine, capture $capture → $kind", ({ engine, capture, kind }) => {
    const ctx = new FakeAudioContext(48000);
    const cap = capture ? ({ audioContext: asAudioContext(ctx), merged: new FakeNode(ctx, "gain"), systemNode: null, micNode: null } as never) : null;
    const t = createTranscriber(cap, settings({ transcriptionEngine: engine }), { onFinal: () => {} });
    expect(t).toBeInstanceOf(kind === "segmenter" ? SpeechSegmenter : WebSpeechRecognizer);
  });
});
