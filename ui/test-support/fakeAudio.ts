/**
 * A small stand-in for the web view's audio context: enough of the node graph for the capture
 * and segmenter code to build, connect and tear down, with what was scheduled kept for checks.
 */
export class FakeNode {
  readonly context: FakeAudioContext;
  readonly kind: string;
  outputs = new Set<FakeNode | object>();
  disconnected = false;
  gain = { value: 1 };
  constructor(context: FakeAudioContext, kind: string) {
    this.context = context;
    this.kind = kind;
  }
  connect(target: FakeNode | object): FakeNode | object {
    this.outputs.add(target);
    return target;
  }
  disconnect(target?: FakeNode): void {
    if (target) this.outputs.delete(target);
    else {
      this.outputs.clear();
      this.disconnected = true;
    }
  }
}

export class FakeBuffer {
  readonly numberOfChannels: number;
  readonly length: number;
  readonly sampleRate: number;
  readonly data: Float32Array[];
  constructor(channels: number, length: number, sampleRate: number) {
    this.numberOfChannels = channels;
    this.length = length;
    this.sampleRate = sampleRate;
    this.data = Array.from({ length: channels }, () => new Float32Array(length));
  }
  get duration(): number {
    return this.length / this.sampleRate;
  }
  copyToChannel(source: Float32Array, channel: number): void {
    this.data[channel].set(source);
  }
}

export class FakeBufferSource extends FakeNode {
  buffer: FakeBuffer | null = null;
  startedAt: number | null = null;
  start(when = 0): void {
    this.startedAt = when;
  }
}

export class FakeAnalyser extends FakeNode {
  fftSize = 2048;
  /** The byte signal the next read returns. */
  signal: number[] = [];
  getByteTimeDomainData(out: Uint8Array): void {
    for (let i = 0; i < out.length; i++) out[i] = this.signal[i % Math.max(1, this.signal.length)] ?? 128;
  }
}

export class FakeAudioContext {
  sampleRate: number;
  currentTime = 0;
  state: "suspended" | "running" | "closed" = "running";
  /**
   * Resume answers: "run" makes it run, "refuse" rejects, "stay" resolves but stays suspended,
   * "hang" never settles (a web view that holds the resume until a user gesture).
   */
  resumeAnswer: "run" | "refuse" | "stay" | "hang" = "run";
  resumeCalls = 0;
  readonly destination: FakeNode;
  readonly nodes: FakeNode[] = [];
  readonly sources: FakeBufferSource[] = [];
  private listeners = new Map<string, Set<() => void>>();

  constructor(sampleRate = 48000) {
    this.sampleRate = sampleRate;
    this.destination = new FakeNode(this, "destination");
  }
  private make<T extends FakeNode>(node: T): T {
    this.nodes.push(node);
    return node;
  }
  createGain() {
    return this.make(new FakeNode(this, "gain"));
  }
  createAnalyser() {
    return this.make(new FakeAnalyser(this, "analyser"));
  }
  createBiquadFilter() {
    return this.make(Object.assign(new FakeNode(this, "biquad"), { type: "", frequency: { value: 0 }, Q: { value: 0 } }));
  }
  createMediaStreamSource(stream: unknown) {
    return this.make(Object.assign(new FakeNode(this, "stream-source"), { stream }));
  }
  createMediaStreamDestination() {
    return this.make(Object.assign(new FakeNode(this, "stream-destination"), { stream: { getAudioTracks: () => [{ kind: "audio" }] } }));
  }
  createBuffer(channels: number, length: number, sampleRate: number) {
    if (channels < 1 || length < 1 || sampleRate < 3000 || sampleRate > 768000) throw new DOMException("bad buffer", "NotSupportedError");
    return new FakeBuffer(channels, length, sampleRate);
  }
  createBufferSource() {
    const s = this.make(new FakeBufferSource(this, "buffer-source"));
    this.sources.push(s);
    return s;
  }
  async resume(): Promise<void> {
    this.resumeCalls++;
    if (this.resumeAnswer === "refuse") throw new DOMException("not allowed", "NotAllowedError");
    if (this.resumeAnswer === "hang") return new Promise<void>(() => {});
    if (this.resumeAnswer === "run" && this.state === "suspended") this.setState("running");
  }
  async close(): Promise<void> {
    this.setState("closed");
  }
  setState(state: FakeAudioContext["state"]): void {
    this.state = state;
    this.listeners.get("statechange")?.forEach((l) => l());
  }
  addEventListener(type: string, listener: () => void): void {
    if (!this.listeners.has(type)) this.listeners.set(type, new Set());
    this.listeners.get(type)!.add(listener);
  }
  removeEventListener(type: string, listener: () => void): void {
    this.listeners.get(type)?.delete(listener);
  }
  listenerCount(type: string): number {
    return this.listeners.get(type)?.size ?? 0;
  }
}

/** The context typed as the web view's, for code under test. */
export function asAudioContext(fake: FakeAudioContext): AudioContext {
  return fake as unknown as AudioContext;
}
