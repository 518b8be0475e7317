import { describe, expect, it } from "vitest";
import type { TranscriptEntry } from "../session/records";
import {
  buildContextParts,
  buildSessionContext,
  buildSystemMessage,
  formatTranscriptExcerpt,
  type PromptContext,
} from "./promptContext";
import { promptContext } from "../test-support/promptContext";

function line(n: number): TranscriptEntry {
  return { id: `l${n}`, at: "00:00:00", speaker: n % 2 ? "student" : "coach", text: `реплика ${n}` };
}
/** Lines 1..count as they appear in an excerpt, given by their numbers. */
function shown(...numbers: number[]): string[] {
  return numbers.map((n) => `${n % 2 ? "Собеседник" : "Вы"}: реплика ${n}`);
}
const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);

describe("formatTranscriptExcerpt", () => {
  const seventeen = range(1, 17).map(line);
  it.each<[string, TranscriptEntry[], boolean, string[]]>([
    ["17 lines, whole conversation", seventeen, true, [...shown(1, 2, 3, 4), "[… пропущено 1 реплик …]", ...shown(...range(6, 17))]],
    ["17 lines after a summary", seventeen, false, shown(...range(6, 17))],
    ["16 lines are all given", seventeen.slice(0, 16), true, shown(...range(1, 16))],
    ["30 lines, whole conversation", range(1, 30).map(line), true, [...shown(1, 2, 3, 4), "[… пропущено 14 реплик …]", ...shown(...range(19, 30))]],
    ["markers are skipped before counting", [line(1), { ...line(2), text: "", marker: "suggestion" }, line(3)], true, shown(1, 3)],
    ["empty transcript", [], true, []],
  ])("%s", (_name, transcript, whole, expected) => {
    expect(formatTranscriptExcerpt(transcript, {}, whole)).toBe(expected.join("\n"));
  });

  it.each<[string, Partial<TranscriptEntry>, string]>([
    ["the user", { speaker: "coach" }, "Вы: текст"],
    ["a named voice", { speaker: "student", voice: 2 }, "Анна: текст"],
    ["an unnamed voice", { speaker: "student", voice: 3 }, "Спикер 3: текст"],
    ["no voice number", { speaker: "student" }, "Собеседник: текст"],
    ["the user even with a voice", { speaker: "coach", voice: 2 }, "Вы: текст"],
  ])("labels %s", (_name, fields, expected) => {
    const entry = { id: "x", at: "00:00:01", speaker: "student", text: "текст", ...fields } as TranscriptEntry;
    expect(formatTranscriptExcerpt([entry], { "2": "Анна" }, true)).toBe(expected);
  });
});

describe("buildSessionContext", () => {
  it("puts every block with text in its order, trimmed, one empty line apart", () => {
    const text = buildSessionContext(
      promptContext({
        targetRole: " Backend-разработчик ",
        coachName: " Ира ",
        kabinetContext: "\nЭтап: техническое интервью\nКомпания: Альфа\n",
        callContext: "  Финальный этап  ",
        notes: " Спросить про on-call ",
      }),
    );
    expect(text).toBe(
      [
        "Роль/направление собеседования: Backend-разработчик",
        "",
        "Имя пользователя приложения: Ира",
        "",
        "Этап: техническое интервью\nКомпания: Альфа",
        "",
        "Контекст созвона (вводные):\nФинальный этап",
        "",
        "Заметки пользователя (темы и типовые вопросы; используй их в подходящий момент):\nСпросить про on-call",
      ].join("\n"),
    );
  });

  it.each<[string, Partial<PromptContext>, string]>([
    ["nothing given", {}, ""],
    ["blanks only", { targetRole: "  ", notes: "\n\t" }, ""],
    ["only the brief", { callContext: "Скрининг" }, "Контекст созвона (вводные):\nСкрининг"],
    ["name and notes", { coachName: "Ира", notes: "темы" }, "Имя пользователя приложения: Ира\n\nЗаметки пользователя (темы и типовые вопросы; используй их в подходящий момент):\nтемы"],
  ])("%s", (_name, fields, expected) => {
    expect(buildSessionContext(promptContext(fields))).toBe(expected);
  });
});

describe("buildSystemMessage", () => {
  it.each<[string, string, Partial<PromptContext>, unknown]>([
    ["plain text for other models", "google/gemini-3.6-flash", {}, "ПРОМПТ"],
    [
      "one cached text part for anthropic models",
      "anthropic/claude-haiku-5.5",
      {},
      [{ type: "text", text: "ПРОМПТ", cache_control: { type: "ephemeral" } }],
    ],
    [
      "the session context after the prompt",
      "openai/gpt-6-luna",
      { targetRole: "QA" },
      "ПРОМПТ\n\nПостоянный контекст сессии:\nРоль/направление собеседования: QA",
    ],
  ])("%s", (_name, model, fields, content) => {
    expect(buildSystemMessage("ПРОМПТ", promptContext(fields), model)).toEqual({ role: "system", content });
  });
});

describe("buildContextParts", () => {
  const transcript = range(1, 17).map(line);
  it.each<[string, Partial<PromptContext>, string[]]>([
    ["nothing yet", {}, []],
    ["blank summary counts as none", { summary: "  ", transcript: transcript.slice(0, 2) }, [`Последние реплики:\n${shown(1, 2).join("\n")}`]],
    [
      "summary and the last 12 lines",
      { summary: " Говорили о Kafka ", transcript },
      ["Краткое резюме предыдущей части:\nГоворили о Kafka", `Последние реплики:\n${shown(...range(6, 17)).join("\n")}`],
    ],
    ["summary without lines", { summary: "Резюме" }, ["Краткое резюме предыдущей части:\nРезюме"]],
  ])("%s", (_name, fields, expected) => {
    expect(buildContextParts(promptContext(fields))).toEqual(expected);
  });
});
