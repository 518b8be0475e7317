/** Test signals for the segmenter at 16 kHz. */
export const FRAME = 512;

/** `n` frames of 512 samples whose level (RMS) is exactly `level`: alternating ±level. */
export function frames(n: number, level: number): Float32Array {
  const out = new Float32Array(n * FRAME);
  for (let i = 0; i < out.length; i += 2) {
    out[i] = level;
    out[i + 1] = -level;
  }
  return out;
}
