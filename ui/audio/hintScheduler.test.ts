import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { TranscriptEntry } from "../session/records";
import { HintScheduler, type HintSchedulerDeps } from "./hintScheduler";
import { detectQuestion, enoughContext } from "./questions";

const other = (text: string): TranscriptEntry => ({ id: text, at: "00:00:00", speaker: "student", text });

interface Rig {
  scheduler: HintScheduler;
  transcript: TranscriptEntry[];
  state: { enabled: boolean; generating: boolean; due: boolean };
  /** Times (fake clock) at which `detect` was called, with its candidates. */
  detections: { at: number; candidates: string[] }[];
  suggestions: number[];
  /** Set to control `detect`: a verdict now, or a promise the test settles. */
  detect: (candidates: string[]) => Promise<boolean>;
}

// The clock and timers are Vitest's fake ones, injected like the page's own.
const intro: TranscriptEntry = {
  ...other("Я пять лет писал бэкенд на Go и Python, в основном платежи, биллинг и отчётность"),
  speaker: "coach",
};

// Enough context (over 80 characters) before the other side's question.
function rig(transcript: TranscriptEntry[] = [intro, other("Расскажите, как вы строили платформу данных")]): Rig {
  const r = {
    transcript,
    state: { enabled: true, generating: false, due: false },
    detections: [] as Rig["detections"],
    suggestions: [] as number[],
    detect: (_c: string[]) => Promise.resolve(true),
  } as Rig;
  const deps: HintSchedulerDeps = {
    now: () => Date.now(),
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    lines: () => r.transcript,
    enabled: () => r.state.enabled,
    generating: () => r.state.generating,
    enoughContext,
    accumulationDue: () => r.state.due,
    detect: (candidates) => {
      r.detections.push({ at: Date.now(), candidates });
      return r.detect(candidates);
    },
    suggest: () => {
      r.suggestions.push(Date.now());
    },
  };
  r.scheduler = new HintScheduler(deps);
  return r;
}

/** Moves the fake clock to `t` ms, running the timers and the promise callbacks on the way. */
async function at(t: number): Promise<void> {
  await vi.advanceTimersByTimeAsync(t - Date.now());
}

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
});
afterEach(() => {
  vi.useRealTimers();
});

describe("HintScheduler timelines", () => {
  it("judges 900 ms after a line while the other side is silent", async () => {
    const r = rig();
    r.scheduler.line();
    await at(899);
    expect(r.detections).toEqual([]);
    await at(900);
    expect(r.detections.map((d) => d.at)).toEqual([900]);
    expect(r.suggestions).toEqual([900]);
    expect(r.scheduler.covered).toBe(2);
    expect(r.scheduler.timer).toBeNull();
  });

  it("re-checks every 900 ms while the other side speaks and judges at the first check 10 s after the line", async () => {
    const r = rig();
    r.scheduler.activity(true);
    r.scheduler.line();
    await at(9_900);
    expect(r.detections).toEqual([]);
    await at(10_799);
    expect(r.detections).toEqual([]);
    await at(10_800);
    expect(r.detections.map((d) => d.at)).toEqual([10_800]);
  });

  it("a new line while speaking starts the 10 s again", async () => {
    const r = rig();
    r.scheduler.activity(true);
    r.scheduler.line();
    await at(5_000);
    r.scheduler.line();
    await at(14_999);
    expect(r.detections).toEqual([]);
    await at(15_800);
    expect(r.detections.map((d) => d.at)).toEqual([15_800]);
  });

  it("waits for the pending text until exactly 3 s after the other side stopped", async () => {
    const r = rig();
    r.scheduler.line();
    await at(500);
    r.scheduler.activity(true);
    await at(800);
    r.scheduler.activity(false);
    await at(3_799);
    expect(r.detections).toEqual([]);
    await at(3_800);
    expect(r.detections.map((d) => d.at)).toEqual([3_800]);
  });

  it("a line arriving during the pending-text wait ends the wait", async () => {
    const r = rig();
    r.scheduler.activity(false);
    r.scheduler.line();
    expect(r.scheduler.textPendingSince).toBeNull();
    await at(900);
    expect(r.detections.map((d) => d.at)).toEqual([900]);
  });

  it("keeps question-triggered hints 3 s apart", async () => {
    const r = rig();
    r.scheduler.line();
    await at(900);
    expect(r.suggestions).toEqual([900]);
    // The request has ended, and a new question arrives 300 ms later.
    r.transcript.push(other("А почему выбрали именно эту схему?"));
    r.scheduler.line();
    await at(2_100);
    expect(r.detections).toHaveLength(1);
    await at(3_899);
    expect(r.detections).toHaveLength(1);
    await at(3_900);
    expect(r.detections.map((d) => d.at)).toEqual([900, 3_900]);
    expect(r.detections[1].candidates).toEqual(["А почему выбрали именно эту схему?"]);
    expect(r.suggestions).toEqual([900, 3_900]);
  });

  it("puts a check off while a request runs and runs it again when the request ends", async () => {
    const r = rig();
    r.state.generating = true;
    r.scheduler.line();
    await at(900);
    expect(r.detections).toEqual([]);
    expect(r.scheduler.recheck).toBe(true);
    await at(5_000);
    r.state.generating = false;
    r.scheduler.idle();
    expect(r.scheduler.recheck).toBe(false);
    await at(5_000);
    expect(r.detections.map((d) => d.at)).toEqual([5_000]);
  });

  it("idle without a put-off check schedules nothing", async () => {
    const r = rig();
    r.scheduler.idle();
    expect(r.scheduler.timer).toBeNull();
  });

  it("a request that started during the detection makes it wait for idle", async () => {
    const r = rig();
    let verdict!: (q: boolean) => void;
    r.detect = () => new Promise((res) => (verdict = res));
    r.scheduler.line();
    await at(900);
    r.state.generating = true;
    verdict(true);
    await at(1_000);
    expect(r.suggestions).toEqual([]);
    expect(r.scheduler.recheck).toBe(true);
    expect(r.scheduler.covered).toBe(0);
  });

  it("a classifier that takes 1.5 s loses to the rules 900 ms into the check", async () => {
    const r = rig([intro, other("Расскажите о самом сложном инциденте")]);
    let classifierAnswered = false;
    const classify = () =>
      new Promise<unknown>((res) =>
        setTimeout(() => {
          classifierAnswered = true;
          res(false);
        }, 1_500),
      );
    const timers = { setTimer: (fn: () => void, ms: number) => setTimeout(fn, ms), clearTimer: (h: unknown) => clearTimeout(h as number) };
    r.detect = (candidates) => detectQuestion(candidates, "llm", { classify, ...timers });
    r.scheduler.line();
    await at(1_799);
    expect(r.suggestions).toEqual([]);
    await at(1_800);
    expect(r.suggestions).toEqual([1_800]);
    await at(2_400);
    expect(classifierAnswered).toBe(true);
    expect(r.suggestions).toEqual([1_800]);
  });

  it("a slow classifier finishes after a reset: its answer is dropped", async () => {
    const r = rig();
    let verdict!: (q: boolean) => void;
    r.detect = () => new Promise((res) => (verdict = res));
    r.scheduler.line();
    await at(900);
    r.scheduler.reset();
    verdict(true);
    await at(2_000);
    expect(r.suggestions).toEqual([]);
    expect(r.scheduler.epoch).toBe(1);
    expect(r.scheduler.covered).toBe(0);
  });

  it("a detection that ends after automatic hints were turned off requests nothing", async () => {
    const r = rig();
    let verdict!: (q: boolean) => void;
    r.detect = () => new Promise((res) => (verdict = res));
    r.scheduler.line();
    await at(900);
    r.state.enabled = false;
    verdict(true);
    await at(1_000);
    expect(r.suggestions).toEqual([]);
  });

  it("a line arriving while the classifier thinks waits on its own timer", async () => {
    const r = rig();
    const verdicts: ((q: boolean) => void)[] = [];
    r.detect = () => new Promise((res) => verdicts.push(res));
    r.scheduler.line();
    await at(900);
    r.transcript.push(other("И ещё: сколько человек было в команде?"));
    r.scheduler.line();
    await at(1_500);
    verdicts[0](true);
    await at(1_600);
    expect(r.suggestions).toEqual([1_500]);
    // The waiting check finds the new line and keeps 3 s after the first question.
    await at(4_499);
    expect(r.detections).toHaveLength(1);
    await at(4_500);
    expect(r.detections[1].candidates).toEqual(["И ещё: сколько человек было в команде?"]);
  });

  it("lines judged before a question-triggered request are not judged again", async () => {
    const r = rig();
    r.scheduler.line();
    await at(900);
    r.scheduler.line();
    await at(10_000);
    expect(r.detections).toHaveLength(1);
    expect(r.suggestions).toEqual([900]);
  });

  it("reset cancels the waiting timer and puts every field back, the epoch excepted", async () => {
    const r = rig();
    r.scheduler.line();
    r.scheduler.activity(true);
    await at(900);
    r.scheduler.reset();
    await at(20_000);
    expect(r.detections).toEqual([]);
    const { timer, speaking, textPendingSince, lastLineAt, lastQuestionAt, covered, recheck, epoch } = r.scheduler;
    expect({ timer, speaking, textPendingSince, lastLineAt, lastQuestionAt, covered, recheck, epoch }).toEqual({
      timer: null,
      speaking: false,
      textPendingSince: null,
      lastLineAt: 0,
      lastQuestionAt: Number.NEGATIVE_INFINITY,
      covered: 0,
      recheck: false,
      epoch: 1,
    });
  });
});

describe("HintScheduler decisions", () => {
  it.each<[string, Partial<Rig["state"]>, TranscriptEntry[], boolean, number]>([
    // name, state, transcript, detector verdict, expected suggestions
    ["disabled: nothing at all", { enabled: false, due: true }, [other("Расскажите о проекте подробнее, пожалуйста")], true, 0],
    ["a question: one request", {}, [other("Какие базы данных вы использовали в проекте")], true, 1],
    ["not a question and no new talk", {}, [other("Мы используем Postgres и немного Redis для кэша")], false, 0],
    ["not a question but new talk due", { due: true }, [other("Мы используем Postgres и немного Redis для кэша")], false, 1],
    ["no candidates but new talk due", { due: true }, [], true, 1],
  ])("%s", async (_name, state, transcript, verdict, expected) => {
    const r = rig([intro, ...transcript]);
    Object.assign(r.state, state);
    r.detect = () => Promise.resolve(verdict);
    r.scheduler.line();
    await at(900);
    expect(r.suggestions).toHaveLength(expected);
  });

  it.each([
    [false, 0],
    [true, 1],
  ])("too little context: new talk due %s gives %d requests and no detection", async (due, expected) => {
    const r = rig([other("Ага")]);
    r.state.due = due;
    r.scheduler.line();
    await at(900);
    expect(r.detections).toEqual([]);
    expect(r.suggestions).toHaveLength(expected);
  });

  it("a failing detector counts as no question", async () => {
    const r = rig();
    r.state.due = true;
    r.detect = () => Promise.reject(new Error("boom"));
    r.scheduler.line();
    await at(900);
    expect(r.suggestions).toEqual([900]);
    expect(r.scheduler.covered).toBe(0);
  });
});
