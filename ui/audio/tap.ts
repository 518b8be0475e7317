/**
 * The listening end that every detector and the single chain hang on an audio node:
 * source → 120 Hz high-pass → processing node (blocks of 4,096 frames, one channel) → gain 0
 * → the context's output. The zero gain keeps the processing node pulled without any sound.
 */

/**
 * Served from the pages' origin as a file of its own: never inlined as a data: URL, which the
 * security policy would refuse as a script source.
 */
import WORKLET_URL from "./block-processor.worklet.js?url&no-inline";

export const PROCESSING_BLOCK_FRAMES = 4096;
export const HIGH_PASS_HZ = 120;
export const HIGH_PASS_Q = 0.7;
export const BLOCK_PROCESSOR_NAME = "vantorel-block-processor";

export interface AudioTap {
  /** Which processing node carries the blocks: the audio-thread worklet or the old script node. */
  readonly kind: ProcessingKind;
  close(): void;
}

export type ProcessingKind = "worklet" | "script";

export type OpenTap = (source: AudioNode, onBlock: (block: Float32Array) => void) => Promise<AudioTap>;

export function createHighPassFilter(context: BaseAudioContext): BiquadFilterNode {
  const filter = context.createBiquadFilter();
  filter.type = "highpass";
  filter.frequency.value = HIGH_PASS_HZ;
  filter.Q.value = HIGH_PASS_Q;
  return filter;
}

const loadedModules = new WeakMap<BaseAudioContext, Promise<void>>();

/** Loads the block processor into the context once. */
function loadBlockProcessor(context: BaseAudioContext): Promise<void> {
  let loading = loadedModules.get(context);
  if (!loading) {
    loading = context.audioWorklet.addModule(WORKLET_URL);
    loadedModules.set(context, loading);
  }
  return loading;
}

async function processingNode(
  context: BaseAudioContext,
  onBlock: (block: Float32Array) => void,
): Promise<{ node: AudioNode; kind: ProcessingKind; release: () => void }> {
  if (typeof AudioWorkletNode !== "undefined" && context.audioWorklet) {
    try {
      await loadBlockProcessor(context);
      const node = new AudioWorkletNode(context, BLOCK_PROCESSOR_NAME, {
        numberOfInputs: 1,
        numberOfOutputs: 1,
        outputChannelCount: [1],
        channelCount: 1,
        channelCountMode: "explicit",
        channelInterpretation: "speakers",
        processorOptions: { blockFrames: PROCESSING_BLOCK_FRAMES },
      });
      node.port.onmessage = (event: MessageEvent<Float32Array>) => onBlock(event.data);
      return {
        node,
        kind: "worklet",
        release: () => {
          node.port.onmessage = null;
          node.port.close();
        },
      };
    } catch {
      // A web view without worklets falls back to the script processing node below.
    }
  }
  const legacy = context as BaseAudioContext & {
    createScriptProcessor?: (size: number, inputs: number, outputs: number) => ScriptProcessorNode;
  };
  if (typeof legacy.createScriptProcessor !== "function") {
    throw new Error("Веб-движок не умеет обрабатывать звук на странице: сегментация речи недоступна");
  }
  const node = legacy.createScriptProcessor(PROCESSING_BLOCK_FRAMES, 1, 1);
  node.onaudioprocess = (event) => onBlock(event.inputBuffer.getChannelData(0).slice());
  return { node, kind: "script", release: () => (node.onaudioprocess = null) };
}

/** Hangs the listening chain on `source`; blocks go to `onBlock` on the page's script thread. */
export async function openAudioTap(source: AudioNode, onBlock: (block: Float32Array) => void): Promise<AudioTap> {
  const context = source.context;
  const hpf = createHighPassFilter(context);
  const { node, kind, release } = await processingNode(context, onBlock);
  const sink = context.createGain();
  sink.gain.value = 0;
  source.connect(hpf);
  hpf.connect(node);
  node.connect(sink);
  sink.connect(context.destination);
  let closed = false;
  return {
    kind,
    close() {
      if (closed) return;
      closed = true;
      release();
      for (const n of [hpf, node, sink]) {
        try {
          n.disconnect();
        } catch {
          // already disconnected
        }
      }
      try {
        source.disconnect(hpf);
      } catch {
        // the source may have been torn down first
      }
    },
  };
}
