/**
 * The microphone check of the first-run setup: opens the chosen input, reads its level from an
 * analyser every 60 ms and shows it as 16 bars. Framework-free: the web view's media and audio
 * facilities and the timers are passed in.
 */
import { floatSignalLevel, type LevelTimers } from "../../audio/levels";
import { errorText } from "../../kit/errors";
import type { AudioInputDevice } from "./firstRun";

export const MIC_TEST_INTERVAL_MS = 60;
export const MIC_TEST_WINDOW = 256;
const MIC_TEST_GAIN = 5;
export const METER_BARS = 16;

export const MIC_TEST_TEXTS = Object.freeze({
  title: "Активность микрофона",
  signal: "Сигнал есть",
  silent: "Скажите что-нибудь",
  meterLabel: "Уровень сигнала микрофона",
  retry: "Повторить",
  unavailable: "Проверка микрофона недоступна в этой среде.",
  refused: "Нет доступа к микрофону. Разрешите его для Ванторел в настройках системы.",
  // Elsewhere no system setting grants it: the web view itself refuses, while the recording
  // takes the microphone from the sound server.
  refusedOther:
    "Встроенный веб-движок не дал доступа к микрофону, поэтому проверить его здесь нельзя. Запись это не затрагивает: она берёт микрофон напрямую у звукового сервера системы.",
  notFound: "Выбранный микрофон недоступен. Подключите его или выберите другой.",
});

export type BarTone = "success" | "warning" | "error" | "off";

/** Bar i is lit from a level of (i + 1) / 16: green, then amber from bar 12, red for the last two. */
export function meterBars(level: number): BarTone[] {
  return Array.from({ length: METER_BARS }, (_, i) => {
    if (level < (i + 1) / METER_BARS) return "off";
    return i <= 10 ? "success" : i <= 13 ? "warning" : "error";
  });
}

export const hasSignal = (level: number) => level > 0.03;

/** The text for a failed capture, by the kind of failure the web view reports. */
export function micTestErrorText(error: unknown, macOs = false): string {
  const name = (error as { name?: unknown } | null)?.name;
  if (name === "NotAllowedError" || name === "SecurityError" || name === "PermissionDeniedError")
    return macOs ? MIC_TEST_TEXTS.refused : MIC_TEST_TEXTS.refusedOther;
  if (name === "NotFoundError" || name === "OverconstrainedError" || name === "DevicesNotFoundError")
    return MIC_TEST_TEXTS.notFound;
  const text = errorText(error);
  return `Не удалось проверить микрофон: ${text || String(name ?? "")}`;
}

export function micConstraints(deviceId: string): MediaStreamConstraints {
  const audio: MediaTrackConstraints = { echoCancellation: true, noiseSuppression: true };
  if (deviceId) audio.deviceId = { exact: deviceId };
  return { audio };
}

/** The parts of an audio context the check uses. */
export interface MeterContext {
  resume(): Promise<unknown>;
  close(): Promise<unknown>;
  createMediaStreamSource(stream: MediaStream): { connect(node: unknown): unknown; disconnect(): void };
  createAnalyser(): { fftSize: number; getFloatTimeDomainData(out: Float32Array<ArrayBuffer>): void };
}

export interface MicTestEnv {
  /** Absent where the web view cannot capture the microphone. */
  getUserMedia?: (constraints: MediaStreamConstraints) => Promise<MediaStream>;
  audioInputs(): Promise<AudioInputDevice[]>;
  createContext(): MeterContext;
  timers: LevelTimers;
  /** Chooses the refusal's wording: only macOS has a system setting that grants the microphone. */
  macOs: boolean;
}

export interface MicTestState {
  level: number;
  error: string | null;
}

/**
 * Runs one check of `deviceId` ("" for the default input). `onState` gets the level and any
 * error, `onInputs` the input list read once access was granted. The returned function stops
 * the timer, the tracks and the context; a capture that arrives after it is stopped at once.
 */
export function startMicTest(
  env: MicTestEnv,
  deviceId: string,
  onState: (state: MicTestState) => void,
  onInputs: (inputs: AudioInputDevice[]) => void,
): () => void {
  let stopped = false;
  let stream: MediaStream | null = null;
  let context: MeterContext | null = null;
  let timer: unknown = null;

  const release = () => {
    if (timer !== null) env.timers.clearInterval(timer);
    timer = null;
    stream?.getTracks().forEach((t) => t.stop());
    stream = null;
    context?.close().catch(() => {});
    context = null;
  };

  onState({ level: 0, error: null });
  if (!env.getUserMedia) {
    onState({ level: 0, error: MIC_TEST_TEXTS.unavailable });
    return () => {
      stopped = true;
    };
  }

  void (async () => {
    try {
      const opened = await env.getUserMedia!(micConstraints(deviceId));
      if (stopped) {
        opened.getTracks().forEach((t) => t.stop());
        return;
      }
      stream = opened;
      env.audioInputs().then(
        (inputs) => {
          if (!stopped) onInputs(inputs);
        },
        () => {},
      );
      context = env.createContext();
      context.resume().catch(() => {});
      const source = context.createMediaStreamSource(opened);
      const analyser = context.createAnalyser();
      analyser.fftSize = MIC_TEST_WINDOW;
      source.connect(analyser);
      const samples = new Float32Array(MIC_TEST_WINDOW);
      timer = env.timers.setInterval(() => {
        analyser.getFloatTimeDomainData(samples);
        onState({ level: floatSignalLevel(samples, MIC_TEST_GAIN), error: null });
      }, MIC_TEST_INTERVAL_MS);
    } catch (e) {
      release();
      if (!stopped) onState({ level: 0, error: micTestErrorText(e, env.macOs) });
    }
  })();

  return () => {
    if (stopped) return;
    stopped = true;
    release();
  };
}
