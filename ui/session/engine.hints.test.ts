import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SessionHarness, flush, type SessionHarnessOptions } from "../test-support/session";
import { parseUsage } from "./report";
import type { AssistantAnswer, SuggestionItem } from "./records";

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 11, 17, 10, 0, 0));
});
afterEach(() => {
  vi.useRealTimers();
});

async function recording(options: SessionHarnessOptions = {}): Promise<SessionHarness> {
  const h = new SessionHarness(options);
  await h.engine.mount();
  await h.engine.start();
  return h;
}

type State = { items: SuggestionItem[]; generating: boolean; auto: boolean; log: SuggestionItem[] };
const texts = (items: { text: string }[]) => items.map((i) => i.text);

describe("transcript lines", () => {
  it.each<[string, [string, "coach" | "student", number | undefined][], (number | undefined)[]]>([
    ["the other side keeps its last voice", [["a", "student", 2], ["b", "student", undefined]], [2, 2]],
    ["a new voice replaces it", [["a", "student", 2], ["b", "student", 3], ["c", "student", undefined]], [2, 3, 3]],
    ["the user never takes it", [["a", "student", 2], ["b", "coach", undefined]], [2, undefined]],
    ["no voice before any was known", [["a", "student", undefined]], [undefined]],
  ])("%s", async (_name, lines, voices) => {
    const h = await recording();
    for (const [text, speaker, voice] of lines) h.recognizer.events.onFinal(text, speaker, voice);
    expect(h.state.transcript.map((e) => e.voice)).toEqual(voices);
  });

  it("stamps the elapsed time and sends the line and an empty interim", async () => {
    const h = await recording();
    h.recognizer.events.onInterim?.("Собеседник: расск");
    expect(h.state.interim).toBe("Собеседник: расск");
    await vi.advanceTimersByTimeAsync(3_725_000);
    h.emitted.length = 0;
    h.line("Расскажите о себе", "student", 1);
    expect(h.state.transcript[0]).toMatchObject({ at: "01:02:05", speaker: "student", voice: 1, text: "Расскажите о себе" });
    expect(h.state.interim).toBe("");
    expect(h.emitted.map((e) => e.event)).toEqual(["session:interim", "session:transcript"]);
    expect(h.lastEvent("session:transcript")).toEqual(h.state.transcript[0]);
  });

  it("counts the recognizer's outcomes and noise floors", async () => {
    const h = await recording();
    const e = h.recognizer.events;
    e.onVad?.(true);
    for (const kind of ["sent", "sent", "done", "empty", "error"] as const) e.onSegment?.(kind);
    e.onNoiseFloor?.("coach", 0.01);
    e.onNoiseFloor?.("student", 0.02);
    e.onError?.("локальная модель не загружена");
    expect(h.state.diag).toEqual({ vad: true, sent: 2, done: 1, empty: 1, errors: 1, noise: { mic: 0.01, system: 0.02 } });
    expect(h.state.error).toBe("локальная модель не загружена");
    await h.engine.stop();
    await h.engine.start();
    expect(h.state.diag).toEqual({ vad: null, sent: 0, done: 0, empty: 0, errors: 0, noise: { mic: null, system: null } });
  });

  it("forwards the other side's speech activity to the scheduler, not the user's", async () => {
    const h = await recording();
    h.recognizer.events.onActivity?.(true, "student");
    h.recognizer.events.onActivity?.(true, "coach");
    h.recognizer.events.onActivity?.(false, "student");
    expect(h.schedulerCalls.filter((c) => c.startsWith("activity"))).toEqual(["activity true", "activity false"]);
  });

  it.each<[string, boolean, "coach" | "student", boolean, string[], number]>([
    ["other side, automatic hints on", true, "student", false, ["line"], 0],
    ["other side, automatic hints off", false, "student", true, [], 0],
    ["user, new talk due", true, "coach", true, [], 1],
    ["user, no new talk", true, "coach", false, [], 0],
  ])("a finished line: %s", async (_name, auto, speaker, due, calls, requests) => {
    const h = await recording({ settings: { autoSuggest: auto }, accumulationDue: due });
    await h.engine.reloadSettings();
    h.schedulerCalls.length = 0;
    h.line("Текст", speaker);
    expect(h.schedulerCalls).toEqual(calls);
    expect(h.hintRequests).toHaveLength(requests);
  });
});

describe("hint requests", () => {
  it("marks the transcript, streams at most every 60 ms and ends with the batch", async () => {
    const h = await recording();
    h.line("Расскажите о себе");
    h.emitted.length = 0;
    const done = h.engine.requestSuggestions();
    expect(h.state.generating).toBe(true);
    expect(h.transcript().at(-1)).toEqual({ speaker: "coach", text: "", marker: "suggestion" });
    const states = () => h.events("session:suggestion-state") as State[];
    expect(states()).toHaveLength(1);
    expect(states()[0]).toMatchObject({ items: [], generating: true });

    const { onPartial, reply } = h.hintRequests[0];
    onPartial?.(["Я"]);
    await vi.advanceTimersByTimeAsync(20);
    onPartial?.(["Я бэкенд"]);
    await vi.advanceTimersByTimeAsync(20);
    onPartial?.(["Я бэкенд-разработчик", "Пять"]);
    expect(states()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(20);
    expect(states()).toHaveLength(2);
    expect(texts(states()[1].log)).toEqual(["Я бэкенд-разработчик", "Пять"]);
    expect(states()[1].items).toEqual([]);
    onPartial?.(["Я бэкенд-разработчик", "Пять лет"]);
    await vi.advanceTimersByTimeAsync(59);
    expect(states()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(texts(states()[2].log)).toEqual(["Я бэкенд-разработчик", "Пять лет"]);

    onPartial?.(["late"]);
    reply.resolve({ questions: ["Один", "Два", "Три"], summary: "резюме", usage: { cost_rub: 1.5 } });
    await done;
    await vi.advanceTimersByTimeAsync(200);
    expect(texts(h.state.suggestions)).toEqual(["Один", "Два", "Три"]);
    expect(h.state.suggestions.map((i) => i.id)).toEqual([0, 1, 2].map((n) => `${h.state.suggestions[0].batch}-${n}`));
    expect(h.state.suggestions[0]).toMatchObject({ at: "10:00:00", atMs: new Date(2026, 11, 17, 10, 0, 0).getTime() });
    expect(texts(h.state.suggestionsLog)).toEqual(["Один", "Два", "Три"]);
    expect(h.state.sessionSpendRub).toBe(1.5);
    expect(h.state.generating).toBe(false);
    const last = states().at(-1)!;
    expect(last).toMatchObject({ generating: false, auto: false });
    expect(texts(last.items)).toEqual(["Один", "Два", "Три"]);
    expect(states().filter((s) => texts(s.log).includes("late"))).toEqual([]);
    expect(h.schedulerCalls.at(-1)).toBe("idle");
  });

  it("carries the summary into the next request and counts manual requests outside the budget", async () => {
    const h = await recording();
    const first = h.engine.requestSuggestions();
    h.hintRequests[0].reply.resolve({ questions: ["a"], summary: "говорили о Kafka", usage: { cost: "2" } });
    await first;
    const second = h.engine.requestSuggestions("manual");
    expect(h.hintRequests[1].context.summary).toBe("говорили о Kafka");
    h.hintRequests[1].reply.resolve({ questions: ["b"], summary: "s", usage: null });
    await second;
    expect(h.state.autoSuggestUsage).toEqual({ requests: 0, costRub: 0, promptTokens: 0, cachedTokens: 0 });
    expect(h.state.sessionSpendRub).toBe(2);
    expect(texts(h.state.suggestionsLog)).toEqual(["a", "b"]);
    expect(texts(h.state.suggestions)).toEqual(["b"]);
  });

  it("runs one request at a time: no second marker, no second batch", async () => {
    const h = await recording();
    const first = h.engine.requestSuggestions();
    await h.engine.requestSuggestions();
    expect(h.hintRequests).toHaveLength(1);
    expect(h.state.transcript.filter((e) => e.marker)).toHaveLength(1);
    h.hintRequests[0].reply.resolve({ questions: ["a"], summary: "", usage: null });
    await first;
  });

  it("adds no marker once the session has stopped", async () => {
    const h = await recording();
    h.line("Вопрос");
    await h.engine.stop();
    const done = h.engine.requestSuggestions();
    expect(h.state.transcript.filter((e) => e.marker)).toHaveLength(0);
    h.hintRequests[0].reply.resolve({ questions: ["a"], summary: "", usage: null });
    await done;
    expect(texts(h.state.suggestions)).toEqual(["a"]);
  });

  it("on failure removes the streamed items and shows the message", async () => {
    const h = await recording();
    const first = h.engine.requestSuggestions();
    h.hintRequests[0].reply.resolve({ questions: ["старый"], summary: "", usage: null });
    await first;
    const done = h.engine.requestSuggestions();
    h.hintRequests[1].onPartial?.(["обрыв"]);
    await vi.advanceTimersByTimeAsync(60);
    expect(texts(h.state.suggestionsLog)).toEqual(["старый", "обрыв"]);
    h.hintRequests[1].reply.reject(new Error("Zenro вернула ответ без подсказок. Попробуйте ещё раз."));
    await done;
    expect(texts(h.state.suggestionsLog)).toEqual(["старый"]);
    expect(texts(h.state.suggestions)).toEqual(["старый"]);
    expect(h.state.error).toBe("Zenro вернула ответ без подсказок. Попробуйте ещё раз.");
    expect(h.state.generating).toBe(false);
    expect(h.schedulerCalls.at(-1)).toBe("idle");
  });

  it("lets a batch arrive after the transcript was cleared", async () => {
    const h = await recording();
    h.line("Вопрос");
    const done = h.engine.requestSuggestions();
    h.engine.clearTranscript();
    expect(h.lastEvent("session:transcript")).toBeNull();
    h.hintRequests[0].reply.resolve({ questions: ["ответ"], summary: "", usage: null });
    await done;
    expect(texts(h.state.suggestions)).toEqual(["ответ"]);
    expect(h.state.transcript).toEqual([]);
  });
});

describe("the session generation", () => {
  it("drops a hint and an answer that outlive their session, without an error", async () => {
    const h = await recording();
    h.line("Вопрос");
    const hint = h.engine.requestSuggestions();
    const answer = h.engine.submitAsk("что такое CAP?");
    h.hintRequests[0].onPartial?.(["старое"]);
    h.answerRequests[0].onText?.("Старый ответ");
    await h.engine.stop();
    await h.engine.start();
    await vi.advanceTimersByTimeAsync(100);
    h.hintRequests[0].reply.resolve({ questions: ["старое"], summary: "старое резюме", usage: { cost_rub: 5 } });
    h.answerRequests[0].reply.reject(new Error("обрыв"));
    await Promise.all([hint, answer]);
    expect(h.state.suggestions).toEqual([]);
    expect(h.state.suggestionsLog).toEqual([]);
    expect(h.state.answers).toEqual([]);
    expect(h.state.sessionSpendRub).toBe(0);
    expect(h.state.error).toBeNull();
    expect(h.state.generating).toBe(false);
    // The next request starts without the old summary.
    void h.engine.requestSuggestions();
    expect(h.hintRequests[1].context.summary).toBe("");
  });
});

describe("automatic hints and the budget", () => {
  async function autoSession(budget: number) {
    const h = await recording({ settings: { autoSuggest: true, autoSuggestBudgetRub: budget } });
    await h.engine.reloadSettings();
    return h;
  }
  async function autoRequest(h: SessionHarness, cost: unknown) {
    h.schedulerDeps!.suggest();
    h.hintRequests.at(-1)!.reply.resolve({ questions: ["x"], summary: "", usage: { cost_rub: cost, prompt_tokens: 100, prompt_tokens_details: { cached_tokens: 40 } } });
    await flush();
  }

  it("the request that brings the spend to the budget is the last", async () => {
    const h = await autoSession(15);
    await autoRequest(h, 10);
    expect(h.state.autoSuggest).toBe(true);
    expect(h.schedulerDeps!.enabled()).toBe(true);
    await autoRequest(h, "5");
    expect(h.state.autoSuggestUsage).toEqual({ requests: 2, costRub: 15, promptTokens: 200, cachedTokens: 80 });
    expect(h.state.autoSuggest).toBe(false);
    expect(h.schedulerDeps!.enabled()).toBe(false);
    expect(h.state.notice).toBe("Автоподсказки остановлены: лимит 15 ₽ за сессию достигнут. Ручная кнопка доступна.");
    expect(h.state.settings.autoSuggest).toBe(true);
    expect(h.settingSaves).toEqual([]);
    h.engine.setAutoSuggest(true);
    expect(h.state.autoSuggest).toBe(false);
    expect(h.state.notice).toBe("Лимит автоподсказок за эту сессию уже достигнут. Ручная кнопка доступна.");
  });

  it("never stops with no limit", async () => {
    const h = await autoSession(0);
    for (let i = 0; i < 5; i++) await autoRequest(h, 100);
    expect(h.state.autoSuggest).toBe(true);
    expect(h.state.sessionSpendRub).toBe(500);
  });

  it("starts counting again at the next session", async () => {
    const h = await autoSession(15);
    await autoRequest(h, 20);
    expect(h.state.autoSuggest).toBe(false);
    await h.engine.stop();
    await h.engine.start();
    expect(h.state.autoSuggestUsage.costRub).toBe(0);
    h.engine.setAutoSuggest(true);
    expect(h.state.autoSuggest).toBe(true);
  });

  it("switching on persists, moves the coverage mark and restarts the hint clock", async () => {
    const h = await recording();
    h.line("Старый разговор");
    h.line("ещё");
    await vi.advanceTimersByTimeAsync(90_000);
    h.emitted.length = 0;
    h.engine.setAutoSuggest(true);
    expect(h.settingSaves).toEqual([["autoSuggest", true]]);
    expect(h.lastEvent("session:suggestion-state")).toMatchObject({ auto: true, generating: false });
    h.schedulerDeps!.accumulationDue(h.state.transcript);
    expect(h.dueCalls.at(-1)).toEqual({ lines: 2, mark: 2, lastHintAt: Date.now(), now: Date.now() });
  });

  it("a finished request moves the coverage mark to where it started", async () => {
    const h = await recording();
    h.line("a");
    h.line("b");
    const done = h.engine.requestSuggestions();
    h.line("c");
    h.hintRequests[0].reply.resolve({ questions: ["x"], summary: "", usage: null });
    await done;
    await vi.advanceTimersByTimeAsync(1_000);
    h.schedulerDeps!.accumulationDue(h.state.transcript);
    expect(h.dueCalls.at(-1)).toMatchObject({ lines: 4, mark: 2, lastHintAt: Date.now() - 1_000 });
  });
});

describe("usage", () => {
  it.each<[string, unknown, { costRub: number; promptTokens: number; cachedTokens: number }]>([
    ["cost_rub first", { cost_rub: 2, cost: 9 }, { costRub: 2, promptTokens: 0, cachedTokens: 0 }],
    ["cost when cost_rub is absent", { cost: 3 }, { costRub: 3, promptTokens: 0, cachedTokens: 0 }],
    ["digits as text", { cost_rub: "1.25", prompt_tokens: "10", prompt_tokens_details: { cached_tokens: "4" } }, { costRub: 1.25, promptTokens: 10, cachedTokens: 4 }],
    ["negative", { cost_rub: -5, prompt_tokens: -1 }, { costRub: 0, promptTokens: 0, cachedTokens: 0 }],
    ["not numeric", { cost_rub: "бесплатно", prompt_tokens: {} }, { costRub: 0, promptTokens: 0, cachedTokens: 0 }],
    ["missing", null, { costRub: 0, promptTokens: 0, cachedTokens: 0 }],
  ])("%s", (_name, usage, expected) => {
    expect(parseUsage(usage)).toEqual(expected);
  });
});

describe("answers", () => {
  const sent = (h: SessionHarness) => h.lastEvent("session:answers") as AssistantAnswer[];

  it("streams at most every 60 ms and ends with the text and the spend", async () => {
    const h = await recording();
    const done = h.engine.submitAsk("  что такое идемпотентность?  ");
    const req = h.answerRequests[0];
    expect(req.question).toBe("  что такое идемпотентность?  ");
    expect(h.state.answers[0]).toMatchObject({ question: "что такое идемпотентность?", pending: true, answer: "", hasImage: false, imageCount: 0 });
    const before = h.events("session:answers").length;
    req.onText?.("Это");
    req.onText?.("Это свойство");
    await vi.advanceTimersByTimeAsync(59);
    expect(h.events("session:answers")).toHaveLength(before);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent(h)[0].answer).toBe("Это свойство");
    req.reply.resolve({ text: "Это свойство операции.", usage: { cost_rub: 0.4 } });
    await done;
    expect(h.state.answers[0]).toMatchObject({ answer: "Это свойство операции.", pending: false });
    expect(h.state.sessionSpendRub).toBe(0.4);
  });

  it.each<[string, string, string]>([
    ["keeps what streamed", "Часть ответа", "Часть ответа\n\n_…ответ оборвался: таймаут_"],
    ["says the failure when nothing streamed", "  ", "Ошибка: таймаут"],
  ])("on failure %s", async (_name, partial, expected) => {
    const h = await recording();
    const done = h.engine.submitAsk("вопрос");
    h.answerRequests[0].onText?.(partial);
    h.answerRequests[0].reply.reject(new Error("таймаут"));
    await done;
    expect(h.state.answers[0]).toMatchObject({ answer: expected, pending: false });
  });

  it("sends screenshots with the default question and never their previews", async () => {
    const h = await recording();
    h.answers.take_last_capture = { value: "data:image/png;base64,AAA" };
    h.deliver("snip:ready");
    await flush();
    h.deliver("snip:ready");
    await flush();
    expect(h.lastEvent("session:snip-attachment")).toBe(2);
    void h.engine.submitAsk("   ");
    expect(h.lastEvent("session:snip-attachment")).toBe(0);
    expect(h.state.pendingSnips).toEqual([]);
    const req = h.answerRequests[0];
    expect(req.question).toBe("   ");
    expect(req.images).toHaveLength(2);
    expect(h.state.answers[0]).toMatchObject({ question: "ВОПРОС ПО СКРИНШОТУ", hasImage: true, imageCount: 2 });
    expect(h.state.answers[0].imagePreviews).toHaveLength(2);
    expect(sent(h)[0]).not.toHaveProperty("imagePreviews");
    expect(sent(h)[0]).toMatchObject({ hasImage: true, imageCount: 2 });
  });

  it("refuses a fifth screenshot", async () => {
    const h = await recording();
    h.answers.take_last_capture = { value: "data:image/png;base64,AAA" };
    for (let i = 0; i < 5; i++) {
      h.deliver("snip:ready");
      await flush();
    }
    expect(h.state.pendingSnips).toHaveLength(4);
    expect(h.events("session:snip-attachment").at(-1)).toBe(4);
    expect(h.state.notice).toBe("Уже прикреплено 4 скриншота — отправьте вопрос или уберите лишние.");
  });

  it("asks nothing for a blank question without screenshots", async () => {
    const h = await recording();
    await h.engine.submitAsk("  ");
    expect(h.answerRequests).toHaveLength(0);
    expect(h.state.answers).toEqual([]);
  });

  it("runs several answers at once", async () => {
    const h = await recording();
    void h.engine.submitAsk("первый");
    void h.engine.submitAsk("второй");
    expect(h.answerRequests).toHaveLength(2);
    h.answerRequests[1].reply.resolve({ text: "2", usage: null });
    await flush();
    expect(h.state.answers.map((a) => [a.question, a.pending])).toEqual([["первый", true], ["второй", false]]);
  });
});

describe("expanding the last question", () => {
  const long = "x".repeat(200);
  it.each<[string, [string, "coach" | "student"][], string | null]>([
    ["joins the other side's lines after the user's last reply", [["Ну", "coach"], ["Про Kafka.", "student"], ["Как там с порядком?", "student"]], "Про Kafka. Как там с порядком?"],
    ["stops before 160 characters", [["a".repeat(100), "student"], ["b".repeat(70), "student"]], "b".repeat(70)],
    ["cuts one long line", [[long, "student"]], `…${"x".repeat(160)}`],
    ["skips the user's newer lines", [["Что такое CAP?", "student"], ["Сейчас", "coach"]], "Что такое CAP?"],
    ["has nothing to expand", [["Я начну", "coach"]], null],
  ])("%s", async (_name, lines, text) => {
    const h = await recording();
    for (const [t, s] of lines) h.line(t, s);
    const marker = h.engine.requestSuggestions();
    h.hintRequests[0].reply.resolve({ questions: ["x"], summary: "", usage: null });
    await marker;
    void h.engine.expandLastQuestion();
    if (text === null) {
      expect(h.answerRequests).toHaveLength(0);
      expect(h.state.notice).toBe("Разворачивать пока нечего: собеседник ещё ничего не спросил.");
      return;
    }
    expect(h.answerRequests[0].question).toBe(
      `Разверни ответ на последний вопрос собеседника: «${text}». Для проговаривания: прямой ответ, затем 3–5 тезисов с примером.`,
    );
    expect(h.answerRequests[0].images).toEqual([]);
    expect(h.state.answers[0].question).toBe(`Подробнее: ${text}`);
  });
});

describe("speaker names", () => {
  it("rename stores the trimmed name and removes an empty one", async () => {
    const h = await recording();
    h.engine.renameSpeaker(2, "  Иван ");
    expect(h.lastEvent("session:speaker-names")).toEqual({ "2": "Иван" });
    h.engine.renameSpeaker(2, " ");
    expect(h.lastEvent("session:speaker-names")).toEqual({});
  });

  it.each<[string, Record<string, string>, Record<string, string> | "unchanged"]>([
    ["moves the name of the merged voice", { "3": "Мария" }, { "1": "Мария" }],
    ["keeps the target's own name", { "3": "Мария", "1": "Иван" }, { "1": "Иван" }],
    ["sends nothing when the merged voice had no name", { "1": "Иван" }, "unchanged"],
  ])("a voice merge from 3 to 1 %s", async (_name, names, expected) => {
    const h = await recording();
    h.line("a", "student", 3);
    h.line("b", "student", 1);
    for (const [voice, name] of Object.entries(names)) h.engine.renameSpeaker(Number(voice), name);
    const sentBefore = h.events("session:speaker-names").length;
    h.deliver("diarize:remap", { from: 3, to: 1 });
    expect(h.state.transcript.map((e) => e.voice)).toEqual([1, 1]);
    if (expected === "unchanged") {
      expect(h.state.speakerNames).toEqual(names);
      expect(h.events("session:speaker-names")).toHaveLength(sentBefore);
    } else {
      expect(h.state.speakerNames).toEqual(expected);
      expect(h.lastEvent("session:speaker-names")).toEqual(expected);
    }
  });

  it("a merge also moves the remembered voice of the other side", async () => {
    const h = await recording();
    h.line("a", "student", 3);
    h.deliver("diarize:remap", { from: 3, to: 1 });
    h.line("b", "student");
    expect(h.state.transcript.map((e) => e.voice)).toEqual([1, 1]);
  });
});

describe("model slot and hotkeys", () => {
  it.each<[string, () => (h: SessionHarness) => void, number, string]>([
    ["clamps high slots", () => (h) => h.engine.setActiveSlot(9), 4, "Модель не выбрана"],
    ["clamps negative slots", () => (h) => h.engine.setActiveSlot(-1), 0, "Auto"],
    ["takes the hotkey's slot number from 1", () => (h) => h.deliver("shortcut:model-slot", 2), 1, "Claude Haiku 5.5"],
  ])("%s", async (_name, act, slot, label) => {
    const h = await recording();
    act()(h);
    expect(h.state.activeSlot).toBe(slot);
    expect(h.settingSaves).toEqual([["activeSlot", slot]]);
    expect(h.lastEvent("session:active-model")).toBe(label);
  });

  it("uses the active slot's model for requests", async () => {
    const h = await recording();
    h.engine.setActiveSlot(2);
    void h.engine.requestSuggestions();
    void h.engine.submitAsk("q");
    expect(h.hintRequests[0].slot).toBe("openai/gpt-6-luna");
    expect(h.answerRequests[0].slot).toBe("openai/gpt-6-luna");
  });

  it("the record trigger reaches the recognizer only while one runs", async () => {
    const h = await recording();
    h.deliver("shortcut:record-trigger");
    h.deliver("overlay:request-capture");
    h.engine.triggerCapture();
    expect(h.recognizer.triggers).toBe(3);
    await h.engine.stop();
    h.engine.triggerCapture();
    expect(h.recognizer.triggers).toBe(3);
  });

  it("the click-through hotkey flips the overlay's flag", async () => {
    const h = await recording();
    h.deliver("shortcut:toggle-click-through");
    expect(h.state.clickThrough).toBe(true);
    expect(h.argsOf("set_overlay_click_through")).toEqual({ enabled: true });
    h.deliver("shortcut:toggle-click-through");
    expect(h.argsOf("set_overlay_click_through")).toEqual({ enabled: false });
  });
});

describe("the prompt context", () => {
  it("is built from the current values for every request", async () => {
    const h = await recording({ settings: { targetRole: "Go-разработчик", coachName: "Анна" } });
    h.engine.setCallContext("банк");
    h.engine.setSessionNotes("спросить про стек");
    h.line("Привет", "student", 1);
    h.engine.renameSpeaker(1, "Олег");
    void h.engine.requestSuggestions();
    const ctx = h.hintRequests[0].context;
    expect(ctx).toMatchObject({
      targetRole: "Go-разработчик",
      coachName: "Анна",
      callContext: "банк",
      notes: "спросить про стек",
      summary: "",
      speakerNames: { "1": "Олег" },
      autoSuggestEnabled: false,
      kabinetContext: "",
    });
    expect(ctx.transcript.map((e) => e.text)).toEqual(["Привет", ""]);
  });
});
