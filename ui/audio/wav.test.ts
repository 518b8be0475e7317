import { describe, expect, it } from "vitest";
import { decodePcmS16le } from "./pcm";
import { base64ToBytes, bytesToBase64, encodeWav16, floatToS16 } from "./wav";

const le16 = (bytes: Uint8Array, at: number) => new DataView(bytes.buffer).getInt16(at, true);
const le32 = (bytes: Uint8Array, at: number) => new DataView(bytes.buffer).getUint32(at, true);
const ascii = (bytes: Uint8Array, at: number) => String.fromCharCode(...bytes.subarray(at, at + 4));

describe("WAV file of a segment", () => {
  it("has the 44-byte header with sizes for 16,000 samples", () => {
    const wav = encodeWav16(new Float32Array(16000), 16000);
    expect(wav.length).toBe(32044);
    expect([ascii(wav, 0), le32(wav, 4), ascii(wav, 8), ascii(wav, 12), le32(wav, 16)]).toEqual(["RIFF", 32036, "WAVE", "fmt ", 16]);
    expect([le16(wav, 20), le16(wav, 22), le32(wav, 24), le32(wav, 28), le16(wav, 32), le16(wav, 34)]).toEqual([
      1, 1, 16000, 32000, 2, 16,
    ]);
    expect([ascii(wav, 36), le32(wav, 40)]).toEqual(["data", 32000]);
  });

  it("an empty segment is a header alone", () => {
    const wav = encodeWav16(new Float32Array(0), 16000);
    expect([wav.length, le32(wav, 4), le32(wav, 40)]).toEqual([44, 36, 0]);
  });

  it.each([
    [1.0, 32767],
    [-1.0, -32768],
    [0.5, 16383],
    [-0.5, -16384],
    [1.7, 32767],
    [-3, -32768],
    [0, 0],
    [-0, 0],
    // truncation toward zero, not rounding: 0.99999 × 32767 = 32766.67
    [0.99999, 32766],
    [-0.99999, -32767],
    [1 / 32767, 1],
    [-1 / 32768, -1],
    [Number.NaN, 0],
  ])("sample %s is stored as %s", (sample, stored) => {
    expect(floatToS16(sample)).toBe(stored);
    expect(le16(encodeWav16([sample], 16000), 44)).toBe(stored);
  });
});

describe("Base64", () => {
  it.each([
    [[], ""],
    [[0], "AA=="],
    [[0xff, 0xfe], "//4="],
    [[1, 2, 3], "AQID"],
  ])("%j ↔ %s", (bytes, text) => {
    expect(bytesToBase64(Uint8Array.from(bytes))).toBe(text);
    expect(Array.from(base64ToBytes(text))).toEqual(bytes);
  });

  it("encodes a long file the same as Node does (more than one 32 KiB slice)", () => {
    const bytes = Uint8Array.from({ length: 100_003 }, (_, i) => (i * 7919) & 0xff);
    expect(bytesToBase64(bytes)).toBe(Buffer.from(bytes).toString("base64"));
  });

  it("refuses text that is not Base64", () => {
    expect(() => base64ToBytes("не base64!")).toThrow();
  });
});

describe("interleaved 16-bit PCM", () => {
  it.each([
    // bytes, channels, frames, channel data
    { bytes: [0x00, 0x80], channels: 1, want: [[-1]] },
    { bytes: [0xff, 0x7f], channels: 1, want: [[32767 / 32768]] },
    { bytes: [0xff, 0xff], channels: 1, want: [[-1 / 32768]] },
    { bytes: [0x01, 0x00, 0x02], channels: 1, want: [[1 / 32768]] },
    { bytes: [0x01], channels: 1, want: [] },
    { bytes: [0x00, 0x40, 0x00, 0xc0, 0x01, 0x00, 0xff, 0xff], channels: 2, want: [[0.5, 1 / 32768], [-0.5, -1 / 32768]] },
    { bytes: [0x00, 0x40, 0x00, 0xc0, 0x01], channels: 2, want: [[0.5], [-0.5]] },
    { bytes: [0x00, 0x40, 0x00], channels: 2, want: [] },
    { bytes: [0x00, 0x40], channels: 0, want: [] },
  ])("$bytes in $channels channel(s)", ({ bytes, channels, want }) => {
    const pcm = decodePcmS16le(Uint8Array.from(bytes), channels);
    expect(pcm.frames).toBe(want[0]?.length ?? 0);
    expect(pcm.channels.map((c) => Array.from(c))).toEqual(want);
  });

  it("reads a view into a larger buffer at its own offset", () => {
    const whole = Uint8Array.from([0xaa, 0x00, 0x40]);
    expect(Array.from(decodePcmS16le(whole.subarray(1), 1).channels[0])).toEqual([0.5]);
  });
});
