/**
 * Linear resampling to the segmenter's 16 kHz. The fractional read position carries over from
 * one block to the next, so blocks of any length give the same samples as one long block would
 * (up to the last sample of a block, which has no right neighbour yet and is held as is).
 */
export const WORK_RATE = 16000;

export class LinearResampler {
  readonly ratio: number;
  position = 0;

  constructor(inputRate: number) {
    this.ratio = inputRate / WORK_RATE;
  }

  process(block: Float32Array): Float32Array {
    const n = block.length;
    const count = this.position < n ? Math.ceil((n - this.position) / this.ratio) : 0;
    const out = new Float32Array(count);
    let k = 0;
    while (this.position < n) {
      const i = Math.floor(this.position);
      const f = this.position - i;
      const a = block[i];
      const b = i + 1 < n ? block[i + 1] : a;
      out[k++] = a + (b - a) * f;
      this.position += this.ratio;
    }
    this.position -= n;
    return k === count ? out : out.subarray(0, k);
  }
}
