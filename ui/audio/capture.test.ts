import { afterEach, describe, expect, it, vi } from "vitest";
import type { AudioChunk, NativeRecordingRequest, NativeRecordingStarted, PlatformInfo } from "../bridge/types";
import { installFakeIpc, removeFakeIpc } from "../test-support/ipc";
import { asAudioContext, FakeAudioContext, FakeNode } from "../test-support/fakeAudio";
import {
  nativeRecordingRequest,
  NO_DISPLAY_CAPTURE,
  NO_VIDEO_TRACK,
  recordingFileStem,
  resumeAudioContext,
  startNativeCapture,
  startWebViewCapture,
  type CaptureEnv,
} from "./capture";
import { getPlatformInfo, resetPlatformInfoForTests } from "./platform";
import { bytesToBase64 } from "./wav";

afterEach(() => {
  removeFakeIpc();
  resetPlatformInfoForTests();
});

const STARTED: NativeRecordingStarted = {
  id: "r1",
  backend: "native",
  videoPath: "/v.mp4",
  manifestPath: "/m.json",
  encoder: "libx264",
  width: 1280,
  height: 720,
  audioPaths: [],
  hasSystemAudio: true,
  hasMicAudio: true,
};

describe("native recording request", () => {
  it.each([
    {
      options: { audioSource: "both" as const, maxHeight: 1080 },
      want: { fileStem: "S", fps: 30, maxWidth: 1920, maxHeight: 1080, audioSource: "both" },
    },
    {
      options: { audioSource: "mic" as const },
      want: { fileStem: "S", fps: 30, maxWidth: 1280, maxHeight: 720, audioSource: "mic" },
    },
    {
      options: { audioSource: "system" as const, maxHeight: 481, frameRate: 15, quality: "high", displayIndex: 0, micDeviceId: "m", askForSource: false, audioCleanup: true },
      want: { fileStem: "S", fps: 15, maxWidth: 855, maxHeight: 481, audioSource: "system", quality: "high", displayIndex: 0, micDeviceId: "m", askForSource: false, audioCleanup: true },
    },
  ])("$options", ({ options, want }) => {
    expect(nativeRecordingRequest(options, "S")).toEqual(want);
  });

  it.each([
    [new Date(2025, 2, 7, 9, 5, 0), "2025-03-07_09-05-00"],
    [new Date(1999, 11, 31, 23, 59, 59), "1999-12-31_23-59-59"],
  ])("file stem of %s is %s", (date, stem) => {
    expect(recordingFileStem(date)).toBe(stem);
  });
});

describe("resuming the audio context", () => {
  it.each([
    ["run", 0],
    ["refuse", 2],
    ["stay", 2],
  ] as const)("a context that answers %s leaves %s gesture listeners", async (answer, listeners) => {
    const ctx = new FakeAudioContext();
    ctx.state = "suspended";
    ctx.resumeAnswer = answer;
    const target = new EventTarget();
    let added = 0;
    const spy = {
      addEventListener: (t: string, l: EventListener, o?: boolean) => (added++, target.addEventListener(t, l, o)),
      removeEventListener: (t: string, l: EventListener, o?: boolean) => (added--, target.removeEventListener(t, l, o)),
    };
    await resumeAudioContext(asAudioContext(ctx), spy as never);
    expect(added).toBe(listeners);
    if (listeners === 0) return;
    target.dispatchEvent(new Event("keydown"));
    expect(ctx.resumeCalls).toBe(2);
    ctx.resumeAnswer = "run";
    target.dispatchEvent(new Event("pointerdown"));
    await Promise.resolve();
    expect([ctx.state, added, ctx.listenerCount("statechange")]).toEqual(["running", 0, 0]);
  });
});

function nativeEnv(answer: () => Promise<NativeRecordingStarted>) {
  const ctx = new FakeAudioContext();
  let handler: ((c: AudioChunk) => void) | null = null;
  let unsubscribed = 0;
  const requests: NativeRecordingRequest[] = [];
  const env: CaptureEnv = {
    createContext: () => asAudioContext(ctx),
    subscribeChunks: async (h) => ((handler = h), () => unsubscribed++),
    nativeStart: (r) => (requests.push(r), answer()),
    systemAudioAvailable: async () => true,
    systemAudioStart: async () => ({}),
    systemAudioStop: async () => null,
    inShell: () => true,
    now: () => new Date(2025, 2, 7, 9, 5, 0),
  };
  return { ctx, env, requests, send: (c: AudioChunk) => handler!(c), unsubscribed: () => unsubscribed };
}

const tone = (source: "system" | "mic"): AudioChunk => ({ source, sampleRate: 48000, channels: 2, pcmS16le: bytesToBase64(new Uint8Array(19200)) });

describe("native capture", () => {
  it("builds the graph, asks for the recording and plays each side's chunks into its node", async () => {
    const n = nativeEnv(async () => STARTED);
    const cap = await startNativeCapture({ audioSource: "both", maxHeight: 1080 }, n.env);
    expect(n.requests).toEqual([{ fileStem: "2025-03-07_09-05-00", fps: 30, maxWidth: 1920, maxHeight: 1080, audioSource: "both" }]);
    expect(cap.nativeRecording).toBe(STARTED);
    expect([cap.videoTrack, cap.recordingStream, cap.rawStreams, cap.hasSystemAudio]).toEqual([null, null, [], true]);
    const system = cap.systemNode as unknown as FakeNode;
    const mic = cap.micNode as unknown as FakeNode;
    expect(system.outputs.has(cap.merged as never)).toBe(true);
    expect(mic.outputs.has(cap.merged as never)).toBe(true);
    expect(system.outputs.has(cap.systemAnalyser as never)).toBe(true);
    expect((cap.systemAnalyser as unknown as { fftSize: number }).fftSize).toBe(512);
    n.send(tone("system"));
    n.send(tone("mic"));
    expect(n.ctx.sources.map((s) => [...s.outputs][0])).toEqual([system, mic]);
    // nothing is connected to the loudspeakers
    expect(n.ctx.nodes.some((node) => node.outputs.has(n.ctx.destination))).toBe(false);
    cap.stop();
    cap.stop();
    expect([n.unsubscribed(), n.ctx.state]).toEqual([1, "closed"]);
  });

  it.each([
    ["mic", { hasSystemAudio: false, hasMicAudio: true }, [false, true], ["mic"]],
    ["system", { hasSystemAudio: true, hasMicAudio: false }, [true, false], ["system"]],
    ["both", { hasSystemAudio: false, hasMicAudio: true }, [false, true], ["system", "mic"]],
  ] as const)("audio source %s, native sides %j → nodes %j; chunks played for %j", async (audioSource, sides, nodes, played) => {
    const n = nativeEnv(async () => ({ ...STARTED, ...sides }));
    const cap = await startNativeCapture({ audioSource }, n.env);
    expect([cap.systemNode != null, cap.micNode != null]).toEqual(nodes);
    expect([cap.systemAnalyser != null, cap.micAnalyser != null]).toEqual(nodes);
    n.send(tone("system"));
    n.send(tone("mic"));
    expect(n.ctx.sources).toHaveLength(played.length);
  });

  it("a resume the web view holds back does not hold the recording; a later gesture still resumes", async () => {
    vi.useFakeTimers();
    try {
      const n = nativeEnv(async () => STARTED);
      n.ctx.state = "suspended";
      n.ctx.resumeAnswer = "hang";
      // No timer is advanced: the start must get through on its own.
      const cap = await startNativeCapture({ audioSource: "both" }, n.env);
      expect([n.requests.length, cap.nativeRecording, n.ctx.state]).toEqual([1, STARTED, "suspended"]);
      await vi.runAllTimersAsync();
      n.ctx.resumeAnswer = "run";
      window.dispatchEvent(new Event("pointerdown"));
      await Promise.resolve();
      expect(n.ctx.state).toBe("running");
      cap.stop();
    } finally {
      vi.useRealTimers();
    }
  });

  it("a refused start ends the playback, closes the context and fails with the same error", async () => {
    const n = nativeEnv(() => Promise.reject("запись уже запущена"));
    await expect(startNativeCapture({ audioSource: "both" }, n.env)).rejects.toBe("запись уже запущена");
    expect([n.unsubscribed(), n.ctx.state]).toEqual([1, "closed"]);
  });
});

class FakeTrack extends EventTarget {
  readonly kind: string;
  readyState = "live";
  stopped = false;
  constructor(kind: string) {
    super();
    this.kind = kind;
  }
  stop() {
    this.stopped = true;
    this.readyState = "ended";
  }
  async applyConstraints() {}
}

class FakeStream {
  readonly tracks: FakeTrack[];
  constructor(tracks: FakeTrack[] = []) {
    this.tracks = tracks;
  }
  getTracks = () => this.tracks;
  getVideoTracks = () => this.tracks.filter((t) => t.kind === "video");
  getAudioTracks = () => this.tracks.filter((t) => t.kind === "audio");
}

function webEnv(over: Partial<CaptureEnv> & { display?: () => Promise<FakeStream>; mic?: () => Promise<FakeStream> } = {}) {
  const ctx = new FakeAudioContext();
  const displayCalls: unknown[] = [];
  const micCalls: unknown[] = [];
  const calls: string[] = [];
  const env: CaptureEnv = {
    createContext: () => asAudioContext(ctx),
    subscribeChunks: async () => () => calls.push("unlisten"),
    nativeStart: async () => STARTED,
    getDisplayMedia: (o) => (displayCalls.push(o), (over.display ?? (async () => new FakeStream([new FakeTrack("video")])))() as never),
    getUserMedia: (c) => (micCalls.push(c), (over.mic ?? (async () => new FakeStream([new FakeTrack("audio")])))() as never),
    systemAudioAvailable: async () => true,
    systemAudioStart: async () => (calls.push("start"), { sampleRate: 48000, channels: 2 }),
    systemAudioStop: async () => (calls.push("stop"), null),
    inShell: () => true,
    now: () => new Date(),
    ...over,
  };
  return { ctx, env, displayCalls, micCalls, calls };
}

// jsdom has no MediaStream; the capture makes one for the recording stream.
(globalThis as unknown as { MediaStream: unknown }).MediaStream ??= class {
  constructor(readonly tracks: unknown[]) {}
};

describe("web-view capture", () => {
  it("takes system sound from the native capture when the web view cannot, the microphone from the web view", async () => {
    const w = webEnv();
    const cap = await startWebViewCapture({ audioSource: "both", maxHeight: 720, micDeviceId: "dev" }, w.env);
    expect(w.displayCalls).toEqual([
      { video: { frameRate: 30, height: { ideal: 720 } }, audio: false, systemAudio: "exclude", monitorTypeSurfaces: "include" },
    ]);
    expect(w.micCalls).toEqual([{ audio: { echoCancellation: true, noiseSuppression: true, deviceId: { exact: "dev" } } }]);
    expect([cap.hasSystemAudio, cap.systemAudioError, cap.systemNode != null, cap.micNode != null]).toEqual([true, undefined, true, true]);
    expect(cap.rawStreams).toHaveLength(2);
    expect((cap.recordingStream as unknown as { tracks: FakeTrack[] }).tracks.map((t) => t.kind)).toEqual(["video", "audio"]);
    cap.stop();
    cap.stop();
    expect(w.calls).toEqual(["start", "unlisten", "stop"]);
    expect(cap.rawStreams.flatMap((s) => (s as unknown as FakeStream).tracks).every((t) => t.stopped)).toBe(true);
    expect(w.ctx.state).toBe("closed");
  });

  it("with the platform saying the web view hears the system, asks the display for its sound", async () => {
    const info: PlatformInfo = { os: "linux", nativeRecording: false, virtualCursor: false, translated: false, webviewSystemAudio: true, sttProvider: "cpu", permissions: [] };
    installFakeIpc({ answers: { platform_info: info } });
    await getPlatformInfo();
    const w = webEnv({ display: async () => new FakeStream([new FakeTrack("video"), new FakeTrack("audio")]) });
    const cap = await startWebViewCapture({ audioSource: "system" }, w.env);
    expect(w.displayCalls[0]).toMatchObject({
      audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
      systemAudio: "include",
    });
    expect(w.micCalls).toEqual([]);
    expect([cap.hasSystemAudio, cap.micNode, w.calls]).toEqual([true, null, []]);
  });

  it("a failed native system capture leaves the session without system sound and says why", async () => {
    const w = webEnv({ systemAudioStart: () => Promise.reject("не найден ни один дисплей") });
    const cap = await startWebViewCapture({ audioSource: "both" }, w.env);
    expect([cap.hasSystemAudio, cap.systemAudioError, cap.systemNode, cap.systemAnalyser]).toEqual([false, "не найден ни один дисплей", null, null]);
    expect(w.calls).toEqual(["unlisten"]);
    cap.stop();
    expect(w.calls).toEqual(["unlisten"]);
  });

  it("a refused microphone is silent", async () => {
    const w = webEnv({ mic: () => Promise.reject(new DOMException("no", "NotAllowedError")) });
    const cap = await startWebViewCapture({ audioSource: "mic" }, w.env);
    expect([cap.micNode, cap.hasSystemAudio, cap.rawStreams.length]).toEqual([null, false, 1]);
  });

  it("a display without video fails with its text and releases everything", async () => {
    const w = webEnv({ display: async () => new FakeStream([new FakeTrack("audio")]) });
    await expect(startWebViewCapture({ audioSource: "mic" }, w.env)).rejects.toThrow(NO_VIDEO_TRACK);
    expect(w.ctx.state).toBe("closed");
  });

  it.each([
    ["no display capture in the web view", { getDisplayMedia: undefined }, NO_DISPLAY_CAPTURE],
    ["a web view that does not support it", { display: () => Promise.reject(new DOMException("no portal", "NotSupportedError")) }, `${NO_DISPLAY_CAPTURE} (no portal)`],
    [
      "a web view without a desktop portal",
      { display: () => Promise.reject(Object.assign(new Error("Invalid constraint"), { name: "OverconstrainedError" })) },
      `${NO_DISPLAY_CAPTURE} (Invalid constraint)`,
    ],
    ["no screen to capture", { display: () => Promise.reject(new DOMException("none", "NotFoundError")) }, `${NO_DISPLAY_CAPTURE} (none)`],
  ])("%s fails with a clear text", async (_what, over, text) => {
    const w = webEnv(over as never);
    await expect(startWebViewCapture({ audioSource: "both" }, w.env)).rejects.toThrow(text);
  });

  it("a refusal by the user goes on as the web view gave it", async () => {
    const refusal = new DOMException("Permission denied", "NotAllowedError");
    const w = webEnv({ display: () => Promise.reject(refusal) });
    await expect(startWebViewCapture({ audioSource: "both" }, w.env)).rejects.toBe(refusal);
  });

  it("the user ending the screen share stops the capture", async () => {
    const w = webEnv();
    const cap = await startWebViewCapture({ audioSource: "both" }, w.env);
    (cap.videoTrack as unknown as FakeTrack).dispatchEvent(new Event("ended"));
    expect([w.ctx.state, w.calls.at(-1)]).toEqual(["closed", "stop"]);
  });
});
