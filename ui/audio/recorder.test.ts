import { describe, expect, it } from "vitest";
import { byteSignalLevel, startLevelMeter, type LevelTimers } from "./levels";
import { chooseRecorderType, recordingExtension, RECORDER_ERROR, webViewVideoBitrate, WebViewRecorder } from "./recorder";
import { FakeAudioContext } from "../test-support/fakeAudio";

describe("web-view video bit rate", () => {
  it.each([
    [720, 30, 4_000_000],
    [480, 30, 4_000_000],
    [720, 60, 8_000_000],
    [2160, 0, 533_333],
    [1260, 30, 10_000_000],
    [900, 30, 8_000_000],
    [1080, 30, 8_000_000],
    [1081, 30, 8_000_000],
    [4320, 30, 16_000_000],
    [1080, 25, 6_666_667],
    [1440, 1, 333_333],
  ])("height %s at %s fps: %s", (height, fps, rate) => {
    expect(webViewVideoBitrate(height, fps)).toBe(rate);
  });
});

describe("recording file extension", () => {
  it.each([
    ["video/mp4;codecs=avc1,mp4a.40.2", "mp4"],
    ["VIDEO/MP4", "mp4"],
    ["audio/mp4", "mp4"],
    [" video/x-matroska ;codecs=avc1", "mkv"],
    ["video/webm;codecs=vp9,opus", "webm"],
    ["", "webm"],
    ["video/x-matroska-ish", "webm"],
  ])("%j → %s", (type, ext) => {
    expect(recordingExtension(type)).toBe(ext);
  });
});

describe("recorder container", () => {
  it.each([
    [false, ["video/webm", "video/mp4"], "video/webm"],
    [true, ["video/webm", "video/mp4"], "video/mp4"],
    [false, ["video/webm;codecs=vp8,opus", "video/mp4;codecs=avc1,mp4a.40.2"], "video/webm;codecs=vp8,opus"],
    [true, ["video/webm;codecs=vp8,opus", "video/mp4;codecs=avc1,mp4a.40.2"], "video/mp4;codecs=avc1,mp4a.40.2"],
    [true, ["video/webm"], "video/webm"],
    [false, [], ""],
  ] as const)("macOS %s, supported %j → %j", (mac, supported, chosen) => {
    expect(chooseRecorderType(mac, (t) => (supported as readonly string[]).includes(t))).toBe(chosen);
  });
});

class FakeMediaRecorder extends EventTarget {
  static supported = ["video/webm"];
  static made: { options: unknown }[] = [];
  static refuse = 0;
  static isTypeSupported(t: string) {
    return FakeMediaRecorder.supported.includes(t);
  }
  state: "inactive" | "recording" | "paused" = "inactive";
  mimeType = "video/webm;codecs=vp8,opus";
  ondataavailable: ((e: { data: Blob }) => void) | null = null;
  onerror: (() => void) | null = null;
  timeslice = 0;
  constructor(_stream: unknown, options?: unknown) {
    super();
    if (FakeMediaRecorder.refuse-- > 0) throw new DOMException("bad options", "NotSupportedError");
    FakeMediaRecorder.made.push({ options });
  }
  start(timeslice: number) {
    this.timeslice = timeslice;
    this.state = "recording";
  }
  pause() {
    this.state = "paused";
  }
  resume() {
    this.state = "recording";
  }
  stop() {
    this.state = "inactive";
    queueMicrotask(() => this.dispatchEvent(new Event("stop")));
  }
}

function makeRecorder() {
  FakeMediaRecorder.made = [];
  FakeMediaRecorder.refuse = 0;
  return new WebViewRecorder(FakeMediaRecorder as unknown as typeof MediaRecorder);
}

describe("web-view recorder", () => {
  it("records one-second slices and joins them, typed as the recorder negotiated", async () => {
    const rec = makeRecorder();
    expect(rec.requested).toBe("video/webm");
    rec.start({} as MediaStream, () => {}, { videoBitsPerSecond: 4_000_000, audioBitsPerSecond: 128_000 });
    const inner = rec.recorder as unknown as FakeMediaRecorder;
    expect(FakeMediaRecorder.made[0].options).toEqual({ mimeType: "video/webm", videoBitsPerSecond: 4_000_000, audioBitsPerSecond: 128_000 });
    expect([inner.timeslice, rec.active, rec.mimeType]).toEqual([1000, true, "video/webm;codecs=vp8,opus"]);
    inner.ondataavailable!({ data: new Blob(["ab"], { type: "video/webm;codecs=vp8,opus" }) });
    inner.ondataavailable!({ data: new Blob([]) });
    inner.ondataavailable!({ data: new Blob(["cd"]) });
    const blob = await rec.stop();
    expect([await blob.text(), blob.type, rec.recorder, rec.active]).toEqual(["abcd", "video/webm;codecs=vp8,opus", null, false]);
  });

  it("makes the recorder again with the type alone when the bit rates are refused; zero rates are left out", () => {
    const rec = makeRecorder();
    FakeMediaRecorder.refuse = 1;
    rec.start({} as MediaStream, () => {}, { videoBitsPerSecond: 0, audioBitsPerSecond: 64_000 });
    expect(FakeMediaRecorder.made.map((m) => m.options)).toEqual([{ mimeType: "video/webm" }]);
  });

  it("without any supported type: no options, and the blob is video/webm", async () => {
    FakeMediaRecorder.supported = [];
    try {
      const rec = makeRecorder();
      rec.start({} as MediaStream, () => {});
      expect(FakeMediaRecorder.made[0].options).toEqual({});
      (rec.recorder as unknown as FakeMediaRecorder).mimeType = "";
      rec.negotiated = "";
      expect((await rec.stop()).type).toBe("video/webm");
    } finally {
      FakeMediaRecorder.supported = ["video/webm"];
    }
  });

  it("reports recorder errors as one text, pauses and resumes only from the right state", () => {
    const rec = makeRecorder();
    const errors: string[] = [];
    rec.start({} as MediaStream, (t) => errors.push(t));
    const inner = rec.recorder as unknown as FakeMediaRecorder;
    inner.onerror!();
    rec.resume();
    expect(inner.state).toBe("recording");
    rec.pause();
    rec.pause();
    expect(inner.state).toBe("paused");
    rec.resume();
    expect([inner.state, errors]).toEqual(["recording", [RECORDER_ERROR]]);
  });

  it("stop without a recorder, or with one already ended, resolves at once", async () => {
    const rec = makeRecorder();
    expect((await rec.stop()).size).toBe(0);
    rec.start({} as MediaStream, () => {});
    (rec.recorder as unknown as FakeMediaRecorder).state = "inactive";
    await expect(rec.stop()).resolves.toBeInstanceOf(Blob);
  });
});

describe("level meter", () => {
  it.each([
    [[128], 0],
    [[128, 128, 128], 0],
    [[0], 1],
    [[192, 64], 1],
    [[138, 118], (10 / 128) * 3],
    [[129, 127], (1 / 128) * 3],
  ])("bytes %j → %s", (bytes, level) => {
    expect(byteSignalLevel(Uint8Array.from(bytes))).toBeCloseTo(level, 9);
  });

  it("reads both analysers every 160 ms and reports null sides; stop reports both null once", () => {
    const ctx = new FakeAudioContext();
    const system = ctx.createAnalyser();
    system.signal = [138, 118];
    let tick: (() => void) | null = null;
    let interval = 0;
    let cleared = 0;
    const timers: LevelTimers = {
      setInterval: (fn, ms) => ((tick = fn), (interval = ms), 7),
      clearInterval: (h) => (cleared += h === 7 ? 1 : 0),
    };
    const levels: unknown[] = [];
    const stop = startLevelMeter({ systemAnalyser: system as unknown as AnalyserNode, micAnalyser: null }, (l) => levels.push(l), timers);
    expect(interval).toBe(160);
    tick!();
    stop();
    stop();
    expect(levels).toEqual([{ system: expect.closeTo(30 / 128, 9), mic: null }, { system: null, mic: null }]);
    expect(cleared).toBe(1);
  });
});
