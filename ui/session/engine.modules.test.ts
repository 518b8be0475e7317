/**
 * The session with the real question rules and hint scheduler, when they are part of the tree
 * (they are built beside the session; until both are present this file has nothing to run).
 */
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SessionHarness, flush } from "../test-support/session";
import type { HintSchedulerDeps, HintSchedulerLike, QuestionRules } from "./ports";

type QuestionsModule = Pick<QuestionRules, "withinBudget" | "enoughContext" | "accumulationDue" | "detectQuestion">;
type SchedulerModule = { HintScheduler: new (deps: HintSchedulerDeps) => HintSchedulerLike };

const questions = Object.values(import.meta.glob<QuestionsModule>("../audio/questions.ts", { eager: true }))[0];
const scheduler = Object.values(import.meta.glob<SchedulerModule>("../audio/hintScheduler.ts", { eager: true }))[0];

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 11, 17, 10, 0, 0));
});
afterEach(() => {
  vi.useRealTimers();
});

describe.skipIf(!questions || !scheduler)("the session with the real question rules and scheduler", () => {
  const rules = (): QuestionRules => ({
    withinBudget: questions!.withinBudget,
    enoughContext: questions!.enoughContext,
    accumulationDue: questions!.accumulationDue,
    detectQuestion: (lines, detector) => questions!.detectQuestion(lines, detector),
    createScheduler: (deps) => new scheduler!.HintScheduler(deps),
  });

  async function autoSession(budget = 100) {
    const h = new SessionHarness({ rules: rules(), settings: { autoSuggest: true, autoSuggestBudgetRub: budget } });
    await h.engine.mount();
    await h.engine.start();
    return h;
  }

  it("asks for a hint 900 ms after the other side's question", async () => {
    const h = await autoSession();
    h.line("Добрый день, спасибо что пришли на собеседование сегодня, у нас немного времени.", "student", 1);
    h.line("Ага", "coach");
    h.line("Расскажите, как вы строили очередь заказов на Kafka?", "student", 1);
    await vi.advanceTimersByTimeAsync(899);
    expect(h.hintRequests).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await flush();
    expect(h.hintRequests).toHaveLength(1);
    expect(h.transcript().at(-1)).toEqual({ speaker: "coach", text: "", marker: "suggestion" });
  });

  it("waits while the other side speaks and while its text is still coming", async () => {
    const h = await autoSession();
    h.line("Добрый день, спасибо что пришли на собеседование сегодня, у нас немного времени.", "student", 1);
    h.line("Расскажите о себе?", "student", 1);
    h.recognizer.events.onActivity?.(true, "student");
    await vi.advanceTimersByTimeAsync(2_000);
    expect(h.hintRequests).toHaveLength(0);
    h.recognizer.events.onActivity?.(false, "student");
    await vi.advanceTimersByTimeAsync(2_900);
    expect(h.hintRequests).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(200);
    await flush();
    expect(h.hintRequests).toHaveLength(1);
  });

  // The first question of a session, with automatic hints on from the start or switched on
  // just before it: the other side speaks, stops, and its line comes in after transcription.
  // A lone short question is too little context to hint on; with a greeting before it, the
  // very first question is asked about 900 ms after its line.
  it.each([
    { on: "from the start", greeting: false, asked: false },
    { on: "from the start", greeting: true, asked: true },
    { on: "before the first question", greeting: false, asked: false },
    { on: "before the first question", greeting: true, asked: true },
  ])("first question, automatic hints on $on, greeting before it $greeting: hint asked $asked", async (c) => {
    const h = new SessionHarness({ rules: rules(), settings: { autoSuggest: c.on === "from the start" } });
    await h.engine.mount();
    await h.engine.start();
    await vi.advanceTimersByTimeAsync(5_000);
    if (c.on !== "from the start") {
      h.engine.setAutoSuggest(true);
      await vi.advanceTimersByTimeAsync(5_000);
    }
    if (c.greeting) h.line("Добрый день, спасибо что пришли, начнём с короткого знакомства и пары вопросов.", "student", 1);
    h.recognizer.events.onActivity?.(true, "student");
    await vi.advanceTimersByTimeAsync(3_000);
    h.recognizer.events.onActivity?.(false, "student");
    await vi.advanceTimersByTimeAsync(1_500);
    h.line("Расскажите о проекте, которым вы гордитесь?", "student", 1);
    await vi.advanceTimersByTimeAsync(120_000);
    await flush();
    expect(h.hintRequests).toHaveLength(c.asked ? 1 : 0);
  });

  it("stops asking by itself once the budget is spent; the hint button still works", async () => {
    const h = await autoSession(15);
    h.line("Добрый день, спасибо что пришли на собеседование сегодня, у нас немного времени.", "student", 1);
    h.line("Почему вы ушли с прошлого места?", "student", 1);
    await vi.advanceTimersByTimeAsync(900);
    await flush();
    h.hintRequests[0].reply.resolve({ questions: ["a"], summary: "", usage: { cost_rub: 15 } });
    await flush();
    expect(h.state.autoSuggest).toBe(false);
    h.line("А зачем вам к нам?", "student", 1);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.hintRequests).toHaveLength(1);
    void h.engine.requestSuggestions();
    expect(h.hintRequests).toHaveLength(2);
  });
});
