/** Test signals for the segmenter at 16 kHz. */
export const FRAME = 512;

/** `n` frames of 512 samples whose level (RMS) is exactly `level`: alternating ±level. */
export function frames(n: number, level: number): Float32Array {
  return Float32Array.from({ length: n * FRAME }, (_, i) => (i % 2 === 0 ? level : -level));
}
