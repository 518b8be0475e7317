/** The live input level meters, read from the capture's analysers every 160 ms. */

export const LEVEL_INTERVAL_MS = 160;
export const ANALYSER_FFT_SIZE = 512;

export interface AudioLevels {
  system: number | null;
  mic: number | null;
}

export const NO_LEVELS: Readonly<AudioLevels> = Object.freeze({ system: null, mic: null });

/** Level of one analyser's byte time-domain samples: RMS of (b − 128) / 128, times 3, at most 1. */
export function byteSignalLevel(bytes: Uint8Array): number {
  if (bytes.length === 0) return 0;
  let sum = 0;
  for (let i = 0; i < bytes.length; i++) {
    const v = (bytes[i] - 128) / 128;
    sum += v * v;
  }
  return Math.min(1, Math.sqrt(sum / bytes.length) * 3);
}

/** Level of float samples (−1..1): their RMS times `gain`, at most 1. */
export function floatSignalLevel(samples: ArrayLike<number>, gain: number): number {
  if (samples.length === 0) return 0;
  let sum = 0;
  for (let i = 0; i < samples.length; i++) sum += samples[i] * samples[i];
  return Math.min(1, Math.sqrt(sum / samples.length) * gain);
}

function analyserLevel(analyser: AnalyserNode | null, scratch: Uint8Array<ArrayBuffer>): number | null {
  if (!analyser) return null;
  analyser.getByteTimeDomainData(scratch);
  return byteSignalLevel(scratch);
}

export interface LevelTimers {
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

const windowTimers: LevelTimers = {
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
};

/**
 * Starts the meter on the two analysers; `onLevels` gets {system, mic} every 160 ms (null for a
 * side without analyser). The returned function stops it and reports both sides as null.
 */
export function startLevelMeter(
  analysers: { systemAnalyser: AnalyserNode | null; micAnalyser: AnalyserNode | null },
  onLevels: (levels: AudioLevels) => void,
  timers: LevelTimers = windowTimers,
): () => void {
  const scratch = new Uint8Array(ANALYSER_FFT_SIZE);
  const handle = timers.setInterval(() => {
    onLevels({
      system: analyserLevel(analysers.systemAnalyser, scratch),
      mic: analyserLevel(analysers.micAnalyser, scratch),
    });
  }, LEVEL_INTERVAL_MS);
  let stopped = false;
  return () => {
    if (stopped) return;
    stopped = true;
    timers.clearInterval(handle);
    onLevels({ ...NO_LEVELS });
  };
}
