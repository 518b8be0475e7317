/*
 * Audio-thread half of the segmenter's processing node: gathers the render quanta of its one
 * (down-mixed) input channel into blocks of `blockFrames` samples and posts each block to the
 * page's script thread, which resamples and cuts frames. Its output stays silent. Loaded with
 * audioWorklet.addModule from the pages' own origin: the security policy allows no blob: script.
 */
class BlockProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const frames = (options && options.processorOptions && options.processorOptions.blockFrames) || 4096;
    this.frames = frames;
    this.block = new Float32Array(frames);
    this.fill = 0;
  }

  process(inputs) {
    const input = inputs[0];
    const channel = input && input[0];
    if (channel) {
      let at = 0;
      while (at < channel.length) {
        const take = Math.min(this.block.length - this.fill, channel.length - at);
        this.block.set(channel.subarray(at, at + take), this.fill);
        this.fill += take;
        at += take;
        if (this.fill === this.block.length) {
          // Transferring detaches the block: the next one is new (its size kept apart).
          this.port.postMessage(this.block, [this.block.buffer]);
          this.block = new Float32Array(this.frames);
          this.fill = 0;
        }
      }
    }
    return true;
  }
}

registerProcessor("vantorel-block-processor", BlockProcessor);
