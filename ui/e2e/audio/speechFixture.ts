/**
 * A speech recording made by the test itself: phrases spoken by espeak-ng, trimmed to their
 * voiced part and joined with silences by sox, as 48 kHz stereo 16-bit PCM, together with where
 * each phrase lies. Nothing is checked in; the tools come with the test set-up.
 */
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const FIXTURE_RATE = 48000;
export const FIXTURE_CHANNELS = 2;

export interface SpeechFixture {
  /** Interleaved s16le PCM. */
  pcm: Buffer;
  /** Start and length of each phrase in seconds. */
  phrases: { text: string; start: number; duration: number }[];
  seconds: number;
}

export interface FixturePlan {
  phrases: string[];
  /** Silence before the first phrase, between phrases, and after the last one, in seconds. */
  lead: number;
  gap: number;
  tail: number;
  voice?: string;
}

function seconds(file: string): number {
  return Number(execFileSync("soxi", ["-D", file], { encoding: "utf8" }).trim());
}

export function makeSpeechFixture(plan: FixturePlan): SpeechFixture {
  const dir = mkdtempSync(join(tmpdir(), "vantorel-speech-"));
  try {
    const pieces: string[] = [];
    const silence = (name: string, length: number) => {
      const file = join(dir, name);
      execFileSync("sox", ["-n", "-r", String(FIXTURE_RATE), "-c", String(FIXTURE_CHANNELS), "-b", "16", file, "trim", "0", String(length)]);
      return file;
    };
    const phrases: SpeechFixture["phrases"] = [];
    let at = plan.lead;
    pieces.push(silence("lead.wav", plan.lead));
    plan.phrases.forEach((text, i) => {
      const spoken = join(dir, `p${i}.wav`);
      const ready = join(dir, `p${i}-48k.wav`);
      execFileSync("espeak-ng", ["-v", plan.voice ?? "ru", "-s", "150", "-w", spoken, text]);
      // Trim the synthesiser's own silence at both ends so the phrase starts and ends where we say.
      execFileSync("sox", [
        spoken, "-r", String(FIXTURE_RATE), "-c", String(FIXTURE_CHANNELS), "-b", "16", ready,
        "silence", "1", "0.01", "1%", "reverse", "silence", "1", "0.01", "1%", "reverse",
      ]);
      const duration = seconds(ready);
      phrases.push({ text, start: at, duration });
      pieces.push(ready);
      at += duration;
      const gap = i === plan.phrases.length - 1 ? plan.tail : plan.gap;
      pieces.push(silence(`gap${i}.wav`, gap));
      at += gap;
    });
    const raw = join(dir, "all.raw");
    execFileSync("sox", [...pieces, "-t", "raw", "-e", "signed", "-b", "16", "-L", raw]);
    const pcm = readFileSync(raw);
    return { pcm, phrases, seconds: pcm.length / (FIXTURE_RATE * FIXTURE_CHANNELS * 2) };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** The PCM cut into 100 ms `native-audio-chunk` payloads of one source. */
export function audioChunks(pcm: Buffer, source: "system" | "mic"): { source: string; sampleRate: number; channels: number; pcmS16le: string }[] {
  const size = (FIXTURE_RATE / 10) * FIXTURE_CHANNELS * 2;
  const out = [];
  for (let at = 0; at < pcm.length; at += size) {
    out.push({ source, sampleRate: FIXTURE_RATE, channels: FIXTURE_CHANNELS, pcmS16le: pcm.subarray(at, at + size).toString("base64") });
  }
  return out;
}
