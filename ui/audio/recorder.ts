/** The web view's media recorder for the fallback capture path, and the file helpers around it. */
import { isMacOs, peekPlatformInfo } from "./platform";

export const WEBM_TYPES = ["video/webm;codecs=vp9,opus", "video/webm;codecs=vp8,opus", "video/webm"] as const;
export const MP4_TYPES = ["video/mp4;codecs=avc1.42E01E,mp4a.40.2", "video/mp4;codecs=avc1,mp4a.40.2", "video/mp4"] as const;
export const RECORDER_ERROR = "Ошибка записи";
const TIMESLICE_MS = 1000;

const BITRATE_BY_HEIGHT: readonly [number, number][] = [
  [2160, 16_000_000],
  [1440, 10_000_000],
  [1080, 8_000_000],
  [720, 4_000_000],
];

/** Video bits per second: the rate of the nearest listed height (ties go up), scaled by fps / 30. */
export function webViewVideoBitrate(height: number, fps: number): number {
  let [bestHeight, rate] = BITRATE_BY_HEIGHT[0];
  for (const [h, r] of BITRATE_BY_HEIGHT) {
    if (Math.abs(h - height) < Math.abs(bestHeight - height)) [bestHeight, rate] = [h, r];
  }
  return Math.round((rate * Math.max(1, fps)) / 30);
}

/** "mp4", "mkv" or "webm" for a recorder's MIME type. */
export function recordingExtension(mimeType: string): "mp4" | "mkv" | "webm" {
  const base = mimeType.split(";")[0].trim().toLowerCase();
  if (base.endsWith("/mp4")) return "mp4";
  if (base === "video/x-matroska") return "mkv";
  return "webm";
}

/** The first container the recorder supports, MP4 first on macOS; "" when none. */
export function chooseRecorderType(mac: boolean, supported: (type: string) => boolean): string {
  const order = mac ? [...MP4_TYPES, ...WEBM_TYPES] : [...WEBM_TYPES, ...MP4_TYPES];
  return order.find((t) => supported(t)) ?? "";
}

type RecorderClass = typeof MediaRecorder;

function recorderClass(): RecorderClass | null {
  return typeof MediaRecorder === "undefined" ? null : MediaRecorder;
}

export interface RecorderBitrates {
  videoBitsPerSecond?: number;
  audioBitsPerSecond?: number;
}

export class WebViewRecorder {
  recorder: MediaRecorder | null = null;
  chunks: Blob[] = [];
  readonly requested: string;
  negotiated = "";
  private readonly Recorder: RecorderClass | null;

  constructor(Recorder: RecorderClass | null = recorderClass()) {
    this.Recorder = Recorder;
    const supported = (t: string) => {
      try {
        return Recorder?.isTypeSupported(t) ?? false;
      } catch {
        return false;
      }
    };
    this.requested = chooseRecorderType(isMacOs(peekPlatformInfo()), supported);
  }

  get mimeType(): string {
    return this.negotiated || this.requested || "video/webm";
  }

  start(stream: MediaStream, onError: (text: string) => void, bitrates: RecorderBitrates = {}): void {
    const Recorder = this.Recorder;
    if (!Recorder) throw new Error("Веб-движок не умеет записывать видео");
    this.chunks = [];
    const options: MediaRecorderOptions = {};
    if (this.requested) options.mimeType = this.requested;
    if (bitrates.videoBitsPerSecond) options.videoBitsPerSecond = bitrates.videoBitsPerSecond;
    if (bitrates.audioBitsPerSecond) options.audioBitsPerSecond = bitrates.audioBitsPerSecond;
    let recorder: MediaRecorder;
    try {
      recorder = new Recorder(stream, options);
    } catch {
      recorder = this.requested ? new Recorder(stream, { mimeType: this.requested }) : new Recorder(stream);
    }
    recorder.ondataavailable = (event) => {
      const blob = event.data;
      if (!blob || blob.size === 0) return;
      if (!this.negotiated && blob.type) this.negotiated = blob.type;
      this.chunks.push(blob);
    };
    recorder.onerror = () => onError(RECORDER_ERROR);
    this.recorder = recorder;
    recorder.start(TIMESLICE_MS);
    this.negotiated = recorder.mimeType || this.negotiated;
  }

  pause(): void {
    if (this.recorder?.state === "recording") this.recorder.pause();
  }

  resume(): void {
    if (this.recorder?.state === "paused") this.recorder.resume();
  }

  get active(): boolean {
    return this.recorder != null && this.recorder.state !== "inactive";
  }

  stop(): Promise<Blob> {
    const recorder = this.recorder;
    if (!recorder) return Promise.resolve(new Blob([], { type: this.mimeType }));
    return new Promise((resolve) => {
      const finish = () => {
        this.recorder = null;
        resolve(new Blob(this.chunks, { type: this.mimeType }));
      };
      if (recorder.state === "inactive") return finish();
      recorder.addEventListener("stop", finish, { once: true });
      recorder.stop();
    });
  }
}

/** Offers a blob to the web view as a download under `fileName`. */
export function downloadBlob(blob: Blob, fileName: string): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = fileName;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 4000);
}
