import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NATIVE_RESULT, SessionHarness, deferred, fails, flush, returns } from "../test-support/session";
import type { SessionRecord } from "./records";

const START = new Date(2026, 11, 17, 10, 0, 0).getTime();

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(START);
});
afterEach(() => {
  vi.useRealTimers();
});

const saves = (h: SessionHarness) =>
  h.commands.filter((c) => c.cmd === "session_save").map((c) => c.args?.record as SessionRecord);

describe("autosave", () => {
  it("writes one draft for ten ticks without a change", async () => {
    const h = new SessionHarness();
    await h.engine.start();
    h.line("Расскажите о себе");
    await vi.advanceTimersByTimeAsync(10_000);
    await h.engine.togglePause();
    await vi.advanceTimersByTimeAsync(150_000);
    const drafts = saves(h);
    expect(drafts).toHaveLength(1);
    expect(drafts[0]).toMatchObject({ id: `session-${START}`, draft: true, videoPath: null, durationSec: 10, recordingId: NATIVE_RESULT.id });
    expect(drafts[0].reportMd).toContain("Расскажите о себе");
  });

  it("skips a tick inside the same minute and writes when a whole minute is crossed", async () => {
    const h = new SessionHarness();
    await h.engine.start();
    await vi.advanceTimersByTimeAsync(15_000);
    expect(saves(h)).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(saves(h)).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(30_000);
    // Ticks of the autosave and of the clock fall together; either order is fine.
    expect(saves(h).map((r) => Math.floor(r.durationSec / 60))).toEqual([0, 1]);
  });

  it("retries silently after a failure", async () => {
    const h = new SessionHarness({ answers: { session_save: fails("диск полон") } });
    await h.engine.start();
    await vi.advanceTimersByTimeAsync(15_000);
    expect(h.state.error).toBeNull();
    h.answers.session_save = returns(null);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(saves(h)).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(saves(h)).toHaveLength(2);
  });

  it("runs one save at a time and none while idle", async () => {
    const slow = deferred<unknown>();
    const h = new SessionHarness({ answers: { session_save: { pending: slow } } });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(saves(h)).toHaveLength(0);
    await h.engine.start();
    await vi.advanceTimersByTimeAsync(15_000);
    h.line("новое");
    await vi.advanceTimersByTimeAsync(15_000);
    expect(saves(h)).toHaveLength(1);
    slow.resolve(null);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(saves(h)).toHaveLength(2);
  });

  it("stop waits for a running autosave and the final record replaces the draft", async () => {
    const slow = deferred<unknown>();
    const h = new SessionHarness({ answers: { session_save: { pending: slow } } });
    await h.engine.start();
    h.line("Вопрос");
    await vi.advanceTimersByTimeAsync(15_000);
    const stopped = h.engine.stop();
    await flush();
    expect(h.log).not.toContain("recognizer.stop");
    h.answers.session_save = returns(null);
    slow.resolve(null);
    await stopped;
    const [draft, final] = saves(h);
    expect(draft.draft).toBe(true);
    expect(final.id).toBe(draft.id);
    expect(final).not.toHaveProperty("draft");
    expect(final.videoPath).toBe(NATIVE_RESULT.path);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(saves(h)).toHaveLength(2);
  });

  it("forgets the last signature at the next start", async () => {
    const h = new SessionHarness();
    await h.engine.start();
    await vi.advanceTimersByTimeAsync(15_000);
    await h.engine.stop();
    await h.engine.start();
    await vi.advanceTimersByTimeAsync(15_000);
    expect(saves(h).filter((r) => r.draft)).toHaveLength(2);
  });
});

describe("the final record", () => {
  it("carries the session's values, the stage and the spend rounded to kopecks", async () => {
    const h = new SessionHarness({ connected: true });
    h.deliver("kabinet:prompt", { action: "start", stageId: "st-1" });
    await h.engine.mount();
    h.deliver("kabinet:prompt", { action: "start", stageId: "st-1" });
    await flush(50);
    expect(h.state.status).toBe("recording");
    h.engine.setCallContext("банк");
    h.engine.setSessionNotes("заметки");
    h.line("Вопрос?", "student", 1);
    h.engine.renameSpeaker(1, "Олег");
    const ask = h.engine.submitAsk("а ты?");
    h.answerRequests[0].reply.resolve({ text: "ответ", usage: { cost_rub: 12.3456 } });
    await ask;
    void h.engine.submitAsk("ещё идёт");
    await vi.advanceTimersByTimeAsync(42_000);
    await h.engine.stop();
    const record = saves(h).at(-1)!;
    expect(record).toMatchObject({
      durationSec: 42,
      context: "банк",
      notes: "заметки",
      speakerNames: { "1": "Олег" },
      spendRub: 12.35,
      kabinetStageId: "st-1",
      kabinetPending: true,
      recordingId: NATIVE_RESULT.id,
    });
    expect(record.answers.map((a) => a.question)).toEqual(["а ты?"]);
    expect(record.reportMd).toContain("**Олег:** Вопрос?");
    expect(h.argsOf("save_transcript")?.content).toBe(record.reportMd);
    expect(h.log.filter((c) => c === "kabinet_prompt_hide")).toHaveLength(2);
  });

  it("a context typed alone still yields a report and a record", async () => {
    const h = new SessionHarness({ answers: { native_recording_stop: returns({ ...NATIVE_RESULT, sizeBytes: 0 }) } });
    await h.engine.start();
    h.engine.setCallContext("только контекст");
    await h.engine.stop();
    expect(saves(h).at(-1)).toMatchObject({ videoPath: null, context: "только контекст" });
    expect(h.state.lastSaved).toBeNull();
  });
});
