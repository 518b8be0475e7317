/** Plays the native recording's `native-audio-chunk` events into the page's audio graph. */
import { AppEvents, onEvent } from "../bridge/events";
import type { AudioChunk } from "../bridge/types";
import { decodePcmS16le } from "./pcm";
import { base64ToBytes } from "./wav";

/** How far behind real time chunks play. */
export const CHUNK_LEAD_S = 0.06;
/** A queue that ran further ahead than this (a suspended context) is reset. */
export const CHUNK_MAX_AHEAD_S = 0.75;

/**
 * The start time of the next chunk of one source: back to back with the previous one, at
 * least 60 ms ahead of now, and never more than 750 ms ahead (then 60 ms ahead again).
 */
export function chunkStartTime(now: number, next: number): number {
  const wanted = next > now + CHUNK_MAX_AHEAD_S ? now + CHUNK_LEAD_S : next;
  return Math.max(now + CHUNK_LEAD_S, wanted);
}

export interface ChunkTargets {
  system: AudioNode | null;
  mic: AudioNode | null;
}

export type ChunkSubscribe = (handler: (chunk: AudioChunk) => void) => Promise<() => void>;

const subscribeNative: ChunkSubscribe = (handler) => onEvent<AudioChunk>(AppEvents.NativeAudioChunk, handler);

/**
 * Subscribes to the native chunks and schedules each into its source's target node. Resolves,
 * once the subscription is registered, to the function that ends the playback. Unusable chunks
 * (no target, no channels, no rate, no whole frame, text that is not Base64) are skipped.
 */
export async function playNativeAudioChunks(
  context: BaseAudioContext,
  targets: ChunkTargets,
  subscribe: ChunkSubscribe = subscribeNative,
): Promise<() => void> {
  const next = { system: 0, mic: 0 };
  let disposed = false;
  const unlisten = await subscribe((chunk) => {
    if (disposed || chunk == null || typeof chunk !== "object") return;
    const source = chunk.source === "system" ? "system" : "mic";
    const target = targets[source];
    const channels = Math.floor(Number(chunk.channels));
    const sampleRate = Number(chunk.sampleRate);
    if (!target || !(channels >= 1) || !(sampleRate >= 1) || typeof chunk.pcmS16le !== "string") return;
    let bytes: Uint8Array;
    try {
      bytes = base64ToBytes(chunk.pcmS16le);
    } catch {
      return;
    }
    const pcm = decodePcmS16le(bytes, channels);
    if (pcm.frames < 1) return;
    let buffer: AudioBuffer;
    try {
      buffer = context.createBuffer(channels, pcm.frames, sampleRate);
    } catch {
      // A rate or channel count the web view cannot hold.
      return;
    }
    pcm.channels.forEach((data, c) => buffer.copyToChannel(data as Float32Array<ArrayBuffer>, c));
    const node = context.createBufferSource();
    node.buffer = buffer;
    node.connect(target);
    const start = chunkStartTime(context.currentTime, next[source]);
    node.start(start);
    next[source] = start + buffer.duration;
  });
  let ended = false;
  return () => {
    disposed = true;
    if (ended) return;
    ended = true;
    unlisten();
  };
}
