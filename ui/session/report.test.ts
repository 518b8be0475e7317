// Reports and titles carry local times: pin the zone before anything formats a date.
process.env.TZ = "Europe/Moscow";

import { describe, expect, it } from "vitest";
import type { AssistantAnswer, SuggestionItem, TranscriptEntry } from "./records";
import { autosaveSignature, buildReport, buildSessionRecord, fileStamp, parseStemTime, type SessionValues } from "./report";

const NOW = Date.UTC(2026, 11, 17, 7, 5, 9); // 10:05:09 in Moscow

const EMPTY: SessionValues = {
  transcript: [],
  suggestionsLog: [],
  answers: [],
  speakerNames: {},
  callContext: "",
  sessionNotes: "",
  untranscribed: 0,
};

const line = (at: string, speaker: "coach" | "student", text: string, voice?: number): TranscriptEntry =>
  voice === undefined ? { id: at, at, speaker, text } : { id: at, at, speaker, text, voice };

const answer = (question: string, text: string, pending = false): AssistantAnswer => ({
  id: question,
  at: "10:03:00",
  atMs: NOW - 120_000,
  question,
  answer: text,
  pending,
  hasImage: false,
  imageCount: 0,
});

const hint = (n: number, text: string): SuggestionItem => ({ id: `b-${n}`, at: "10:02:10", atMs: NOW, batch: "b", text });

const FULL: SessionValues = {
  transcript: [
    line("00:00:04", "student", "Расскажите о себе", 2),
    line("00:00:09", "coach", "Я бэкенд-разработчик, пять лет на Go."),
    { id: "m", at: "00:00:12", speaker: "coach", text: "", marker: "suggestion" },
    line("00:00:20", "student", "А с Kafka работали?", 3),
    line("00:00:31", "student", "Спасибо."),
  ],
  suggestionsLog: [hint(0, "Скажите, какой объём сообщений был в сутки"), hint(1, "Упомяните идемпотентных консьюмеров")],
  answers: [answer("Что такое exactly-once?", "Это **гарантия** доставки:\n\n- раз\n- два"), answer("ещё идёт", "", true)],
  speakerNames: { "2": "Иван" },
  callContext: "  Собес в банк, позиция Go-разработчика  ",
  sessionNotes: "спросить про on-call\n",
  untranscribed: 0,
};

describe("the report", () => {
  it.each<[string, SessionValues]>([
    ["full", FULL],
    ["context-only", { ...EMPTY, callContext: "Только контекст" }],
    ["notes-and-answer", { ...EMPTY, sessionNotes: "заметка", answers: [answer("Вопрос?", "Ответ.")] }],
    ["untranscribed", { ...EMPTY, transcript: [line("00:01:00", "student", "Последний вопрос", 1)], untranscribed: 2 }],
  ])("matches the golden file: %s", async (name, values) => {
    await expect(buildReport(values, NOW)).toMatchFileSnapshot(`./golden/report-${name}.md`);
  });

  it.each<[string, SessionValues]>([
    ["nothing at all", EMPTY],
    ["blank context and notes", { ...EMPTY, callContext: "  ", sessionNotes: "\n" }],
    ["only a pending answer", { ...EMPTY, answers: [answer("q", "", true)] }],
  ])("is empty with %s", (_name, values) => {
    expect(buildReport(values, NOW)).toBe("");
  });
});

describe("the record", () => {
  const inputs = {
    ...FULL,
    startedAtMs: NOW - 300_000,
    nowMs: NOW,
    elapsed: 290,
    recordingId: "2026-12-17_10-00-09",
    spendRub: 12.3456,
    kabinetStageId: "stage-7",
    kabinetConnected: false,
  };

  it("keeps the store's field order and the session's values", () => {
    const record = buildSessionRecord(inputs, "/videos/a.mp4", "# report\n");
    expect(Object.keys(record)).toEqual([
      "id", "startedAtMs", "endedAtMs", "durationSec", "title", "videoPath", "context", "notes", "reportMd",
      "transcript", "suggestions", "answers", "speakerNames", "recordingId", "spendRub", "kabinetStageId",
    ]);
    expect(record).toMatchObject({
      id: `session-${NOW - 300_000}`,
      endedAtMs: NOW,
      durationSec: 290,
      videoPath: "/videos/a.mp4",
      context: FULL.callContext,
      notes: FULL.sessionNotes,
      reportMd: "# report\n",
      spendRub: 12.35,
      kabinetStageId: "stage-7",
      recordingId: "2026-12-17_10-00-09",
    });
    expect(record.title).toMatch(/^Сессия 17 декабря(,| в) 10:00$/);
    expect(record.answers.map((a) => a.question)).toEqual(["Что такое exactly-once?"]);
    expect(record.transcript).toHaveLength(5);
  });

  it.each<[string, Partial<typeof inputs>, Record<string, unknown>]>([
    ["paired cabinet", { kabinetConnected: true }, { kabinetPending: true }],
    ["no session started", { startedAtMs: 0 }, { startedAtMs: NOW, id: `session-${NOW}` }],
    ["speech left untranscribed", { untranscribed: 3 }, { untranscribedSegments: 3 }],
    ["half a kopeck", { spendRub: 0.005 }, { spendRub: 0.01 }],
  ])("with %s", (_name, patch, expected) => {
    expect(buildSessionRecord({ ...inputs, ...patch }, null, "")).toMatchObject(expected);
  });
});

describe("the autosave signature", () => {
  const base = { ...EMPTY, elapsed: 61 };
  it.each<[string, Partial<typeof base>, string]>([
    ["start", {}, "1|0|0|0|0|0|0"],
    ["same minute", { elapsed: 119 }, "1|0|0|0|0|0|0"],
    ["next minute", { elapsed: 120 }, "2|0|0|0|0|0|0"],
    ["a line", { transcript: [line("00:00:01", "coach", "да")] }, "1|1|0|0|0|0|0"],
    ["a hint", { suggestionsLog: [hint(0, "x")] }, "1|0|1|0|0|0|0"],
    ["a pending answer does not count", { answers: [answer("q", "", true)] }, "1|0|0|0|0|0|0"],
    ["a finished answer", { answers: [answer("q", "a")] }, "1|0|0|1|0|0|0"],
    ["notes and context by length", { sessionNotes: "абв", callContext: "12345" }, "1|0|0|0|3|5|0"],
    ["named voices", { speakerNames: { "1": "Олег", "2": "Ира" } }, "1|0|0|0|0|0|2"],
  ])("%s", (_name, patch, expected) => {
    expect(autosaveSignature({ ...base, ...patch })).toBe(expected);
  });
});

describe("time stamps", () => {
  it("makes file stems of the local time", () => {
    expect(fileStamp(new Date(2025, 2, 7, 9, 5, 0).getTime())).toBe("2025-03-07_09-05-00");
  });

  it.each<[string, number | null]>([
    ["2026-12-17_10-00-00", new Date(2026, 11, 17, 10, 0, 0).getTime()],
    ["2026-12-17_10-00-00-2", new Date(2026, 11, 17, 10, 0, 0).getTime()],
    ["2026-12-17_10-00-00.mp4", new Date(2026, 11, 17, 10, 0, 0).getTime()],
    ["recording-1734420000000", null],
    ["2026-12-17 10-00-00", null],
    ["2026-02-30_10-00-00", null],
    ["x2026-12-17_10-00-00", null],
  ])("reads the time of %s", (id, expected) => {
    expect(parseStemTime(id)).toBe(expected);
  });
});
