/** A fixed ring of the newest samples (the pre-roll and instant-capture memory). */
export class SampleRing {
  readonly capacity: number;
  private readonly buf: Float32Array;
  private write = 0;
  private held = 0;

  constructor(capacity: number) {
    this.capacity = Math.max(1, Math.floor(capacity));
    this.buf = new Float32Array(this.capacity);
  }

  get filled(): number {
    return this.held;
  }

  push(samples: Float32Array): void {
    const cap = this.capacity;
    // Only the newest `capacity` samples can survive.
    const from = samples.length > cap ? samples.length - cap : 0;
    if (from > 0) this.write = (this.write + from) % cap;
    for (let i = from; i < samples.length; i++) {
      this.buf[this.write] = samples[i];
      this.write = this.write + 1 === cap ? 0 : this.write + 1;
    }
    this.held = Math.min(cap, this.held + samples.length);
  }

  /** The newest min(n, filled) samples, oldest first, left in the ring. */
  read(n: number): Float32Array {
    const count = Math.max(0, Math.min(Math.floor(n), this.held));
    const out = new Float32Array(count);
    let at = (this.write - count + this.capacity) % this.capacity;
    for (let i = 0; i < count; i++) {
      out[i] = this.buf[at];
      at = at + 1 === this.capacity ? 0 : at + 1;
    }
    return out;
  }

  clear(): void {
    this.write = 0;
    this.held = 0;
  }
}
