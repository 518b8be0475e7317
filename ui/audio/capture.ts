/**
 * The live audio graph of one session and its two capture paths: the native recording whose
 * chunks play into the graph, and the web view's own display and microphone capture. Nothing
 * here is played aloud: every node ends in an analyser, the recorder's stream, or a processing
 * node behind a gain of 0.
 */
import { nativeRecordingApi, systemAudioApi } from "../bridge/commands";
import { isInShell } from "../bridge/ipc";
import type { NativeRecordingRequest, NativeRecordingStarted } from "../bridge/types";
import { errorText } from "../kit/errors";
import { playNativeAudioChunks, type ChunkSubscribe } from "./chunks";
import { ANALYSER_FFT_SIZE } from "./levels";
import { isMacOs, peekPlatformInfo } from "./platform";

export type AudioSourceSetting = "both" | "system" | "mic";

export interface CaptureOptions {
  audioSource: AudioSourceSetting;
  micDeviceId?: string;
  frameRate?: number;
  maxHeight?: number;
  quality?: string;
  displayIndex?: number;
  audioCleanup?: boolean;
  askForSource?: boolean;
}

export interface LiveCapture {
  videoTrack: MediaStreamTrack | null;
  recordingStream: MediaStream | null;
  nativeRecording: NativeRecordingStarted | null;
  audioContext: AudioContext;
  merged: GainNode;
  hasSystemAudio: boolean;
  systemAudioError?: string;
  systemAnalyser: AnalyserNode | null;
  micAnalyser: AnalyserNode | null;
  systemNode: AudioNode | null;
  micNode: AudioNode | null;
  rawStreams: MediaStream[];
  stop(): void;
}

export const NO_VIDEO_TRACK = "экран не отдал видеодорожку";
export const NO_DISPLAY_CAPTURE =
  "Встроенный веб-движок не умеет захватывать экран на этой системе, а нативная запись недоступна — запись сессии невозможна";
export const NO_AUDIO_CONTEXT = "Встроенный веб-движок не поддерживает Web Audio — звук сессии недоступен";

/** What the capture paths take from the web view and the native side; tests replace parts. */
export interface CaptureEnv {
  createContext(): AudioContext;
  subscribeChunks?: ChunkSubscribe;
  nativeStart(request: NativeRecordingRequest): Promise<NativeRecordingStarted>;
  getDisplayMedia?: (options: DisplayMediaStreamOptions & Record<string, unknown>) => Promise<MediaStream>;
  getUserMedia?: (constraints: MediaStreamConstraints) => Promise<MediaStream>;
  systemAudioAvailable(): Promise<boolean>;
  systemAudioStart(): Promise<unknown>;
  systemAudioStop(): Promise<unknown>;
  inShell(): boolean;
  now(): Date;
}

function defaultContext(): AudioContext {
  const Ctx = (globalThis as unknown as { AudioContext?: typeof AudioContext; webkitAudioContext?: typeof AudioContext })
    .AudioContext ?? (globalThis as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
  if (!Ctx) throw new Error(NO_AUDIO_CONTEXT);
  return new Ctx();
}

export function defaultCaptureEnv(): CaptureEnv {
  const media = typeof navigator !== "undefined" ? navigator.mediaDevices : undefined;
  return {
    createContext: defaultContext,
    nativeStart: (request) => nativeRecordingApi.start(request),
    getDisplayMedia: media?.getDisplayMedia ? (o) => media.getDisplayMedia(o) : undefined,
    getUserMedia: media?.getUserMedia ? (c) => media.getUserMedia(c) : undefined,
    systemAudioAvailable: () => systemAudioApi.available(),
    systemAudioStart: () => systemAudioApi.start(),
    systemAudioStop: () => systemAudioApi.stop(),
    inShell: isInShell,
    now: () => new Date(),
  };
}

const pad2 = (n: number) => String(n).padStart(2, "0");

/** Local date and time as a file stem: 2025-03-07_09-05-00. */
export function recordingFileStem(date: Date): string {
  return (
    `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}_` +
    `${pad2(date.getHours())}-${pad2(date.getMinutes())}-${pad2(date.getSeconds())}`
  );
}

/** The native recording request for the capture options; absent options are left out. */
export function nativeRecordingRequest(options: CaptureOptions, fileStem: string): NativeRecordingRequest {
  const height = options.maxHeight ?? 720;
  const request: NativeRecordingRequest = {
    fileStem,
    fps: options.frameRate ?? 30,
    maxWidth: Math.round((height * 16) / 9),
    maxHeight: height,
    audioSource: options.audioSource,
  } as NativeRecordingRequest;
  if (options.displayIndex !== undefined) request.displayIndex = options.displayIndex;
  if (options.micDeviceId !== undefined) request.micDeviceId = options.micDeviceId;
  if (options.askForSource !== undefined) request.askForSource = options.askForSource;
  if (options.quality !== undefined) request.quality = options.quality;
  if (options.audioCleanup !== undefined) request.audioCleanup = options.audioCleanup;
  return request;
}

const RESUME_WAIT_MS = 1000;

/**
 * Asks a suspended context to run; when it stays suspended (no user gesture yet), asks again on
 * the next pointer press or key press until it runs.
 */
export async function resumeAudioContext(context: AudioContext, target: Pick<Window, "addEventListener" | "removeEventListener"> = window): Promise<void> {
  // A web view that holds the resume until a user gesture must not hold the session start.
  await Promise.race([
    context.resume().catch(() => {}),
    new Promise((resolve) => setTimeout(resolve, RESUME_WAIT_MS)),
  ]);
  if (context.state !== "suspended") return;
  const again = () => {
    context.resume().catch(() => {});
  };
  target.addEventListener("pointerdown", again, true);
  target.addEventListener("keydown", again, true);
  const onState = () => {
    if (context.state === "suspended") return;
    target.removeEventListener("pointerdown", again, true);
    target.removeEventListener("keydown", again, true);
    context.removeEventListener("statechange", onState);
  };
  context.addEventListener("statechange", onState);
}

function analyserOn(context: BaseAudioContext, node: AudioNode): AnalyserNode {
  const analyser = context.createAnalyser();
  analyser.fftSize = ANALYSER_FFT_SIZE;
  node.connect(analyser);
  return analyser;
}

function closeContext(context: AudioContext): void {
  if (context.state !== "closed") context.close().catch(() => {});
}

export async function startNativeCapture(options: CaptureOptions, env: CaptureEnv = defaultCaptureEnv()): Promise<LiveCapture> {
  const context = env.createContext();
  // Not awaited: the recording must not wait for a web view that holds the resume until a user
  // gesture (WebKitGTK does so once a page has made a few audio contexts). Chunks that arrive
  // while the context is suspended are queued on its clock and play once it runs.
  void resumeAudioContext(context);
  const merged = context.createGain();
  const systemGain = options.audioSource !== "mic" ? context.createGain() : null;
  const micGain = options.audioSource !== "system" ? context.createGain() : null;
  const systemAnalyser = systemGain ? analyserOn(context, systemGain) : null;
  const micAnalyser = micGain ? analyserOn(context, micGain) : null;
  systemGain?.connect(merged);
  micGain?.connect(merged);
  const endPlayback = await playNativeAudioChunks(context, { system: systemGain, mic: micGain }, env.subscribeChunks);

  let started: NativeRecordingStarted;
  try {
    started = await env.nativeStart(nativeRecordingRequest(options, recordingFileStem(env.now())));
  } catch (e) {
    endPlayback();
    closeContext(context);
    throw e;
  }
  const hasSystem = started.hasSystemAudio === true;
  const hasMic = started.hasMicAudio === true;
  let stopped = false;
  return {
    videoTrack: null,
    recordingStream: null,
    nativeRecording: started,
    audioContext: context,
    merged,
    hasSystemAudio: hasSystem,
    systemAnalyser: hasSystem ? systemAnalyser : null,
    micAnalyser: hasMic ? micAnalyser : null,
    systemNode: hasSystem ? systemGain : null,
    micNode: hasMic ? micGain : null,
    rawStreams: [],
    stop() {
      if (stopped) return;
      stopped = true;
      endPlayback();
      closeContext(context);
    },
  };
}

/** The display stream kept between sessions on macOS, so the user is not asked again. */
let sharedDisplayStream: MediaStream | null = null;

export function releaseSharedDisplayStream(): void {
  sharedDisplayStream?.getTracks().forEach((t) => t.stop());
  sharedDisplayStream = null;
}

function stopStream(stream: MediaStream): void {
  stream.getTracks().forEach((t) => t.stop());
}

const CANNOT_CAPTURE = new Set(["NotSupportedError", "InvalidStateError", "TypeError", "OverconstrainedError", "NotFoundError", "NotReadableError"]);

async function requestDisplay(env: CaptureEnv, options: DisplayMediaStreamOptions & Record<string, unknown>): Promise<MediaStream> {
  if (!env.getDisplayMedia) throw new Error(NO_DISPLAY_CAPTURE);
  try {
    return await env.getDisplayMedia(options);
  } catch (e) {
    // A refusal or abort is the user's answer and goes on as it came; a web view that
    // cannot capture the screen at all says so in words (WebKitGTK without a desktop portal
    // answers "Invalid constraint" to constraints that hold nothing but ideals).
    const name = (e as { name?: string } | null)?.name ?? "";
    if (CANNOT_CAPTURE.has(name)) {
      const message = (e as { message?: unknown }).message;
      throw new Error(`${NO_DISPLAY_CAPTURE} (${typeof message === "string" ? message : errorText(e)})`);
    }
    throw e;
  }
}

export async function startWebViewCapture(options: CaptureOptions, env: CaptureEnv = defaultCaptureEnv()): Promise<LiveCapture> {
  const wantSystem = options.audioSource !== "mic";
  const wantMic = options.audioSource !== "system";
  const info = peekPlatformInfo();
  const mac = isMacOs(info);
  let nativeSystem = false;
  if (wantSystem && env.inShell()) {
    nativeSystem = info ? !info.webviewSystemAudio : await env.systemAudioAvailable().catch(() => false);
  }

  const video: MediaTrackConstraints = { frameRate: options.frameRate ?? 30 };
  if (options.maxHeight) video.height = { ideal: options.maxHeight };
  const displayAudio = wantSystem && !nativeSystem;
  const displayOptions = {
    video,
    audio: displayAudio ? { echoCancellation: false, noiseSuppression: false, autoGainControl: false } : false,
    systemAudio: displayAudio ? "include" : "exclude",
    monitorTypeSurfaces: "include",
  } as DisplayMediaStreamOptions & Record<string, unknown>;

  const rawStreams: MediaStream[] = [];
  let display: MediaStream | null = null;
  if (mac && sharedDisplayStream) {
    const live = sharedDisplayStream.getVideoTracks().some((t) => t.readyState === "live");
    if (live) {
      display = sharedDisplayStream;
      for (const track of display.getVideoTracks()) await track.applyConstraints(video).catch(() => {});
    } else {
      sharedDisplayStream = null;
    }
  }
  if (!display) {
    display = await requestDisplay(env, displayOptions);
    if (mac) sharedDisplayStream = display;
    else rawStreams.push(display);
  }

  let micStream: MediaStream | null = null;
  if (wantMic && env.getUserMedia) {
    const audio: MediaTrackConstraints = { echoCancellation: true, noiseSuppression: true };
    if (options.micDeviceId) audio.deviceId = { exact: options.micDeviceId };
    try {
      micStream = await env.getUserMedia({ audio });
      rawStreams.push(micStream);
    } catch {
      // No microphone or no permission: the session goes on without it.
    }
  }

  let context: AudioContext;
  try {
    context = env.createContext();
  } catch (e) {
    rawStreams.forEach(stopStream);
    throw e;
  }
  await resumeAudioContext(context);
  const merged = context.createGain();

  let systemNode: AudioNode | null = null;
  let systemAnalyser: AnalyserNode | null = null;
  let hasSystemAudio = false;
  let systemAudioError: string | undefined;
  let endPlayback: (() => void) | null = null;
  let systemAudioStarted = false;
  const displayAudioTrack = display.getAudioTracks()[0];
  if (displayAudioTrack) {
    systemNode = context.createMediaStreamSource(new MediaStream([displayAudioTrack]));
    systemNode.connect(merged);
    systemAnalyser = analyserOn(context, systemNode);
    hasSystemAudio = true;
  } else if (nativeSystem) {
    const gain = context.createGain();
    gain.connect(merged);
    endPlayback = await playNativeAudioChunks(context, { system: gain, mic: null }, env.subscribeChunks);
    try {
      await env.systemAudioStart();
      systemAudioStarted = true;
      systemNode = gain;
      systemAnalyser = analyserOn(context, gain);
      hasSystemAudio = true;
    } catch (e) {
      endPlayback();
      endPlayback = null;
      gain.disconnect();
      systemAudioError = errorText(e);
    }
  }

  let micNode: AudioNode | null = null;
  let micAnalyser: AnalyserNode | null = null;
  if (micStream) {
    micNode = context.createMediaStreamSource(micStream);
    micNode.connect(merged);
    micAnalyser = analyserOn(context, micNode);
  }

  const displayStream = display;
  const onEnded = () => {
    releaseSharedDisplayStream();
    capture.stop();
  };
  let stopped = false;
  const capture: LiveCapture = {
    videoTrack: null,
    recordingStream: null,
    nativeRecording: null,
    audioContext: context,
    merged,
    hasSystemAudio,
    systemAudioError,
    systemAnalyser,
    micAnalyser,
    systemNode,
    micNode,
    rawStreams,
    stop() {
      if (stopped) return;
      stopped = true;
      endPlayback?.();
      if (systemAudioStarted) env.systemAudioStop().catch(() => {});
      displayStream.getVideoTracks().forEach((t) => t.removeEventListener("ended", onEnded));
      rawStreams.forEach(stopStream);
      closeContext(context);
    },
  };

  try {
    const destination = context.createMediaStreamDestination();
    merged.connect(destination);
    const videoTrack = displayStream.getVideoTracks()[0];
    if (!videoTrack) throw new Error(NO_VIDEO_TRACK);
    const audioTrack = destination.stream.getAudioTracks()[0];
    capture.videoTrack = videoTrack;
    capture.recordingStream = new MediaStream(audioTrack ? [videoTrack, audioTrack] : [videoTrack]);
    videoTrack.addEventListener("ended", onEnded, { once: true });
  } catch (e) {
    capture.stop();
    throw e;
  }
  return capture;
}
