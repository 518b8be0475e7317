import { join } from "node:path";
import { beforeAll, describe, expect, it } from "vitest";
import type { AudioLab, LabReport } from "./audio/page";
import { audioChunks, makeSpeechFixture, type SpeechFixture } from "./audio/speechFixture";
import { cspViolations, openPage, OUT_DIR } from "./browser";
import { servePages } from "./pages";

// The same page runs in the real application: tests/desktop/audio_real_test.cpp.
const DIST = join(OUT_DIR, "audio-dist");

const STARTED = {
  id: "r1", backend: "native", videoPath: "/v.mp4", manifestPath: "/m.json", encoder: "libx264",
  width: 640, height: 360, audioPaths: [], hasSystemAudio: true, hasMicAudio: true,
};

const pages = servePages({ root: DIST });
let speech: SpeechFixture;

beforeAll(() => {
  speech = makeSpeechFixture({
    phrases: ["Расскажите о своём последнем проекте.", "Какие технологии вы использовали?", "Почему именно так?"],
    lead: 1,
    gap: 1.5,
    tail: 1.5,
  });
});

declare global {
  interface Window {
    __audioLab?: AudioLab;
  }
}

async function labPage() {
  const { page, problems } = await openPage(pages.browser, {
    ipc: { label: "main", answers: { native_recording_start: STARTED, diarize_identify: 1 } },
  });
  await page.goto(`${pages.server.origin}/index.html`);
  await page.waitForFunction(() => window.__audioLab != null);
  // Answers the recognizer with the length of what it was sent, in samples.
  await page.evaluate(() => {
    const fake = (window as unknown as { __fakeIpc: { answer(cmd: string, fn: (args: { audioBase64: string }) => unknown): void } }).__fakeIpc;
    fake.answer("local_stt_transcribe", (args) => `длина ${(atob(args.audioBase64).length - 44) / 2}`);
  });
  return { page, problems };
}

describe("live audio in the browser", () => {
  it("the processing node is an audio worklet loaded from the pages' origin", async () => {
    const { page, problems } = await labPage();
    const probe = await page.evaluate(() => window.__audioLab!.probeTap());
    expect(probe.kind).toBe("worklet");
    expect(probe.blockLength).toBe(4096);
    // a full-scale 440 Hz sine passes the 120 Hz high-pass almost whole: RMS near 0.707
    expect(probe.level).toBeGreaterThan(0.5);
    expect(await cspViolations(page)).toEqual([]);
    expect(problems.console).toEqual([]);
    await page.close();
  });

  it("a spoken recording streamed as 100 ms native chunks becomes one line per phrase", { timeout: 90_000 }, async () => {
    const { page, problems } = await labPage();
    const started = await page.evaluate(() => window.__audioLab!.start({ audioSource: "both" }));
    expect(started).toEqual({ hasSystemAudio: true, hasMic: true });
    const system = audioChunks(speech.pcm, "system");
    const mic = audioChunks(Buffer.alloc(speech.pcm.length), "mic");
    // One chunk of each side every 100 ms, as the native recording sends them.
    const { audioStart } = await page.evaluate((groups) => window.__audioLab!.play(groups as never, 0.3), system.map((c, i) => [c, mic[i]]));
    await page.waitForFunction((n) => window.__audioLab!.report().finals.length >= n, speech.phrases.length, { timeout: 20_000 });
    const report: LabReport = await page.evaluate(() => window.__audioLab!.stop());

    expect(report.vad).toBe(true);
    expect(report.errors).toEqual([]);
    expect(report.finals.map((f) => [f.speaker, f.voice])).toEqual(speech.phrases.map(() => ["student", 1]));
    expect(report.segments.map((s) => s.kind)).toEqual(speech.phrases.flatMap(() => ["sent", "done"]));
    // Each line holds its phrase and the 704 ms of silence that ended it (frames of 32 ms,
    // the phrase edges' quiet sounds and the playback's 60 ms lead give some slack).
    const lengths = report.finals.map((f) => Number(f.text.replace("длина ", "")) / 16000);
    lengths.forEach((len, i) => expect(Math.abs(len - (speech.phrases[i].duration + 0.704)), `phrase ${i}: ${len} s`).toBeLessThan(0.3));
    // Each phrase is noticed where it was spoken, on the audio clock: after it began playing,
    // and well before the next phrase could begin (a busy page hands blocks on late, so the
    // upper bound only keeps the phrases apart).
    const starts = report.activity.filter((a) => a.active).map((a) => a.audioAt - audioStart);
    expect(starts).toHaveLength(speech.phrases.length);
    starts.forEach((at, i) => {
      const lag = at - speech.phrases[i].start;
      expect(lag, `phrase ${i} noticed ${lag} s after it began`).toBeGreaterThan(0);
      expect(lag, `phrase ${i} noticed ${lag} s after it began`).toBeLessThan(1);
    });
    expect(report.activity.every((a) => a.speaker === "student")).toBe(true);
    expect(report.interims.some((t) => t.startsWith("Собеседник: длина "))).toBe(true);
    expect(report.peak.system).toBeGreaterThan(0.05);
    expect(report.peak.mic).toBe(0);
    expect(problems.console).toEqual([]);
    await page.close();
  });
});
