/** Interleaved signed 16-bit little-endian PCM as the native recording sends it. */

export interface DecodedPcm {
  /** One array per channel, `frames` samples each, in [−1, 1). */
  channels: Float32Array[];
  frames: number;
}

/**
 * Splits interleaved PCM bytes into channels. Frames = floor(bytes / (2 × channels)); a trailing
 * partial frame is dropped. Each sample is the signed little-endian value divided by 32,768.
 */
export function decodePcmS16le(bytes: Uint8Array, channelCount: number): DecodedPcm {
  const frames = channelCount >= 1 ? Math.floor(bytes.length / (2 * channelCount)) : 0;
  const channels: Float32Array[] = [];
  if (frames < 1) return { channels, frames: 0 };
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  for (let c = 0; c < channelCount; c++) {
    const out = new Float32Array(frames);
    for (let i = 0; i < frames; i++) out[i] = view.getInt16((i * channelCount + c) * 2, true) / 32768;
    channels.push(out);
  }
  return { channels, frames };
}
