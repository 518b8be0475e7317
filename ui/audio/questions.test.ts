import { describe, expect, it } from "vitest";
import type { TranscriptEntry } from "../session/records";
import {
  accumulationDue,
  detectQuestion,
  enoughContext,
  looksLikeQuestion,
  questionCandidates,
  withinBudget,
  type ClassifierDeps,
} from "./questions";

function entry(speaker: "coach" | "student", text: string, marker = false): TranscriptEntry {
  return { id: text, at: "00:00:00", speaker, text, ...(marker ? { marker: "suggestion" as const } : {}) };
}
const other = (text: string) => entry("student", text);
const user = (text: string) => entry("coach", text);
const mark = () => entry("student", "", true);
const chars = (n: number, c = "ж") => c.repeat(n);

describe("looksLikeQuestion", () => {
  it.each<[string, string[], boolean]>([
    // length and the question mark
    ["four characters with ?", ["Как?"], true],
    ["three characters with ?", ["Да?"], false],
    ["short only after trimming", ["  Да? "], false],
    ["empty lines dropped before joining", ["", "  ", "Ок?"], false],
    ["question mark anywhere", ["Мы пробовали Redis? Не помню"], true],
    // Russian phrase rule and its edges
    ["ru phrase", ["Расскажите о себе"], true],
    ["ru phrase mid-sentence", ["Хорошо, а почему выбрали Go"], true],
    ["ru phrase after «", ["Он сказал «объясни» и ушёл"], true],
    ["ru phrase after em dash", ["И тут вопрос—зачем это всё"], true],
    ["ru phrase after (", ["(подскажите) это важно"], true],
    ["ru phrase before …", ["Ну и сколько…"], true],
    ["ru phrase with ё", ["В чём разница между ними"], true],
    ["ru phrase with е", ["В чем разница между ними"], true],
    ["ru phrase, any case", ["ПОЧЕМУ так вышло"], true],
    ["ru phrase inside a longer word", ["Пояснительная записка готова"], false],
    ["ru phrase glued to a word before", ["Непочему так вышло"], false],
    ["ru phrase followed by a hyphen", ["Почему-то сервер упал"], false],
    ["ru two-word phrase", ["Приходилось ли писать на Rust"], true],
    // English phrase rule
    ["en phrase", ["Tell me about your last project"], true],
    ["en phrase in parentheses", ["So (explain) it"], true],
    ["en phrase with apostrophe", ["What's the difference between them"], true],
    ["en phrase inside a longer word", ["He explained it well"], false],
    ["en phrase after a Cyrillic letter", ["Этоwhy не то"], false],
    // address rule
    ["address", ["Вы работали с Kafka"], true],
    ["address after a lead word", ["Ну вы работали с Kafka"], true],
    ["address after a lead word and a comma", ["Хорошо, вы работали с Kafka"], false],
    ["address with two-word pronoun", ["У вас был опыт лидерства"], true],
    ["address needs two more words", ["Вы молодец"], false],
    ["address only at the line start", ["Вчера вы работали с Kafka"], false],
    // question-word rules
    ["ru question word", ["Что использовали для очередей"], true],
    ["ru question word after a sentence", ["Понятно. А как вы деплоили"], true],
    ["ru question word after …", ["Интересно… Когда это было"], true],
    ["ru question word followed by a comma", ["Кто, по-вашему, отвечал"], true],
    ["ru question word at the line end", ["Ладно. Где"], true],
    ["ru question word glued to a word", ["Какао я люблю"], false],
    ["ru question word in mid-sentence", ["Я не знаю где это"], false],
    ["en question word", ["What is a closure"], true],
    ["en question word after a sentence", ["Okay. How did you scale it"], true],
    ["en question word needs a blank", ["Dozens of services"], false],
    // narration and trailing-word rules
    ["narration alone", ["Как я уже говорил, мы перешли на Go"], false],
    ["narration with ты уже", ["Что ты уже видел"], false],
    ["trailing word on the line before", ["Я думаю", "что это правильно"], false],
    ["trailing word with a comma", ["Хорошо, понятно", "что вы выбрали бы"], false],
    ["no trailing word on the line before", ["Это интересный опыт", "что вы выбрали бы"], true],
    ["a two-letter trailing word", ["Это непонятно и ещё то", "как бы то ни было"], false],
    ["trailing rule needs a word edge", ["Вот это ухорошо", "как вы думаете"], true],
    ["later line still counts", ["Я думаю", "что это правильно", "Как вы решали конфликты"], true],
    ["address wins over the trailing rule", ["Спасибо", "вы делали ревью кода"], true],
    ["plain statement", ["Мы используем Postgres и Redis"], false],
  ])("%s", (_name, lines, expected) => {
    expect(looksLikeQuestion(lines)).toBe(expected);
  });
});

describe("questionCandidates", () => {
  const hundred = chars(100);
  it.each<[string, TranscriptEntry[], number, string[]]>([
    ["a short user reply does not end them", [other(hundred), user("ага"), other("а почему?")], 0, [hundred, "а почему?"]],
    [
      "a user reply of three words ends them",
      [other(hundred), user("Да, конечно, сейчас расскажу"), other("а почему?")],
      0,
      ["а почему?"],
    ],
    ["two words do not end them", [other("раз"), user("да, да"), other("два")], 0, ["раз", "два"]],
    ["three words end them", [other("раз"), user("да да да"), other("два")], 0, ["два"]],
    ["the older line that overflows is left out", [other(chars(300)), other(chars(200))], 0, [chars(200)]],
    ["a lone long line is taken", [other(chars(500))], 0, [chars(500)]],
    ["exactly 400 with the blank", [other(chars(199)), other(chars(200))], 0, [chars(199), chars(200)]],
    ["401 with the blank", [other(chars(200)), other(chars(200))], 0, [chars(200)]],
    ["markers and empty lines skipped, texts trimmed", [other("  один "), mark(), other("   "), other("два")], 0, ["один", "два"]],
    ["only from the first index", [other("старое"), other("новое")], 1, ["новое"]],
    ["a negative first index counts as 0", [other("a"), other("b")], -3, ["a", "b"]],
    ["nothing from the other side", [user("ну да")], 0, []],
    ["the user spoke last at length", [other("вопрос"), user("вот мой длинный ответ")], 0, []],
  ])("%s", (_name, transcript, first, expected) => {
    expect(questionCandidates(transcript, first)).toEqual(expected);
  });
});

describe("detectQuestion", () => {
  // A hand-driven timer so that the 900 ms race is decided by the test, not by the clock.
  function harness(classify: ClassifierDeps["classify"]) {
    const timers: { fn: () => void; ms: number; cleared: boolean }[] = [];
    const seen: string[] = [];
    const deps: ClassifierDeps = {
      classify: (text) => {
        seen.push(text);
        return classify(text);
      },
      setTimer: (fn, ms) => {
        const t = { fn, ms, cleared: false };
        timers.push(t);
        return t;
      },
      clearTimer: (t) => {
        (t as { cleared: boolean }).cleared = true;
      },
    };
    return { deps, timers, seen };
  }
  const never = () => new Promise<unknown>(() => {});

  it("the rules decide with the heuristic setting and the classifier is not asked", async () => {
    const h = harness(() => Promise.resolve(false));
    await expect(detectQuestion(["Расскажите о себе"], "heuristic", h.deps)).resolves.toBe(true);
    expect(h.seen).toEqual([]);
  });

  it.each<[string, () => Promise<unknown>, string[], boolean]>([
    ["a boolean answer wins over the rules", () => Promise.resolve(false), ["Расскажите о себе"], false],
    ["a true answer for a statement", () => Promise.resolve(true), ["Мы используем Postgres"], true],
    ["a failure falls back to the rules", () => Promise.reject("модель детектора не загружена"), ["Расскажите о себе"], true],
    ["a non-boolean answer falls back", () => Promise.resolve("yes"), ["Мы используем Postgres"], false],
    ["a thrown call falls back", () => { throw new Error("boom"); }, ["What is a closure"], true],
  ])("%s", async (_name, classify, lines, expected) => {
    const h = harness(classify);
    await expect(detectQuestion(lines, "llm", h.deps)).resolves.toBe(expected);
    expect(h.timers[0].ms).toBe(900);
  });

  it("joins the candidates with one blank for the classifier and clears its timer", async () => {
    const h = harness(() => Promise.resolve(true));
    await detectQuestion(["Первая", "вторая"], "llm", h.deps);
    expect(h.seen).toEqual(["Первая вторая"]);
    expect(h.timers[0].cleared).toBe(true);
  });

  it("a slow classifier loses to the time-out and its late answer is ignored", async () => {
    let answer!: (v: unknown) => void;
    const h = harness(() => new Promise((r) => (answer = r)));
    const verdict = detectQuestion(["Расскажите о себе"], "llm", h.deps);
    h.timers[0].fn();
    await expect(verdict).resolves.toBe(true);
    answer(false);
    await expect(verdict).resolves.toBe(true);
  });

  it("a classifier that never answers leaves the rules to decide", async () => {
    const h = harness(never);
    const verdict = detectQuestion(["Мы используем Postgres"], "llm", h.deps);
    h.timers[0].fn();
    await expect(verdict).resolves.toBe(false);
  });
});

describe("withinBudget", () => {
  it.each([
    [0, 0, true],
    [500, 0, true],
    [99.9, 100, true],
    [100, 100, false],
    [120, 100, false],
  ])("spent %d of %d → %s", (spent, budget, expected) => {
    expect(withinBudget(spent, budget)).toBe(expected);
  });
});

describe("enoughContext", () => {
  it.each<[string, TranscriptEntry[], boolean]>([
    ["80 characters in one line", [other(chars(80))], true],
    ["79 characters in two lines", [other(chars(40)), user(chars(39))], false],
    ["three short lines", [other("а"), user("б"), other("в")], true],
    ["markers do not count as lines", [other("а"), mark(), mark()], false],
    ["blanks around the text do not count", [other(`  ${chars(79)}  `)], false],
    ["empty transcript", [], false],
  ])("%s", (_name, transcript, expected) => {
    expect(enoughContext(transcript)).toBe(expected);
  });
});

describe("accumulationDue", () => {
  const minute = 60_000;
  it.each<[string, TranscriptEntry[], number, number, number, boolean]>([
    ["one new line after a hint marker, 61 s later", [other("старое"), mark(), other(chars(250))], 1, 0, 61_000, true],
    ["the same one second too early", [other("старое"), mark(), other(chars(250))], 1, 0, minute - 1, false],
    ["exactly a minute", [mark(), other(chars(250))], 0, 1000, 1000 + minute, true],
    ["one lone line under 480", [other(chars(250))], 0, 0, 2 * minute, false],
    ["one lone line of 480", [other(chars(480))], 0, 0, 2 * minute, true],
    ["239 characters in two lines", [other(chars(200)), user(chars(39))], 0, 0, 2 * minute, false],
    ["older lines before the first index do not count", [other(chars(300)), other("да"), other("нет")], 1, 0, 2 * minute, false],
  ])("%s", (_name, transcript, first, lastHintAt, now, expected) => {
    expect(accumulationDue(transcript, first, lastHintAt, now)).toBe(expected);
  });
});
