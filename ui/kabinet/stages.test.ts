import { describe, expect, it } from "vitest";
import type { SessionRecord } from "../session/records";
import { sessionRecord } from "./fixtures";
import { buildKabinetContext, findPromptStage, findSessionStage, inPromptWindow, inSessionWindow } from "./stages";
import type { KabinetAccount, KabinetStage } from "./types";
import { toKabinetUpload, waitsForUpload } from "./upload";

// Local times, so that the Russian date texts below hold in any time zone.
const T = new Date(2026, 11, 17, 10, 0).getTime();
const MIN = 60_000;

function stage(over: Partial<KabinetStage> = {}): KabinetStage {
  return {
    stageId: "s1",
    startsAt: new Date(T).toISOString(),
    durationMin: 30,
    company: "Борей",
    role: "Бэкенд-разработчик",
    stage: "Техсобес",
    ...over,
  };
}

function account(over: Partial<KabinetAccount> = {}): KabinetAccount {
  return { menteeName: "Аня", upcoming: [], documents: [], past: [], ...over };
}

describe("stage windows, both ends included", () => {
  it.each([
    ["3 min before", T - 3 * MIN, true, true],
    ["1 ms earlier", T - 3 * MIN - 1, false, false],
    ["at the start", T, true, true],
    ["end of a 30-min stage", T + 30 * MIN, true, false],
    ["1 ms after its end", T + 30 * MIN + 1, false, false],
    ["20 min after the start", T + 20 * MIN, true, true],
    ["20 min and 1 ms after", T + 20 * MIN + 1, true, false],
    ["31 min after", T + 31 * MIN, false, false],
  ])("%s: session %s, prompt %s", (_, now, session, prompt) => {
    expect(inSessionWindow(stage(), now)).toBe(session);
    expect(inPromptWindow(stage(), now)).toBe(prompt);
  });

  it("a 10-minute stage is prompted until 20 minutes after its start but binds no session after 10", () => {
    const short = stage({ durationMin: 10 });
    expect(inPromptWindow(short, T + 15 * MIN)).toBe(true);
    expect(inSessionWindow(short, T + 15 * MIN)).toBe(false);
  });

  it.each(["", "завтра в десять", "2026-13-45T99:00"])("a start of %j never matches", (startsAt) => {
    expect(inSessionWindow(stage({ startsAt }), T)).toBe(false);
    expect(inPromptWindow(stage({ startsAt }), T)).toBe(false);
  });
});

describe("stage lookup", () => {
  const first = stage({ stageId: "a" });
  const second = stage({ stageId: "b", startsAt: new Date(T + 5 * MIN).toISOString() });
  const late = stage({ stageId: "late", startsAt: new Date(T + 5 * 3600_000).toISOString() });
  const acc = account({ upcoming: [first, second, late] });

  it.each([
    ["no account", null, T, null, null],
    ["empty schedule", account(), T, null, null],
    ["first listed of two that hold now", acc, T + 6 * MIN, null, "a"],
    ["only the second holds", acc, T + 32 * MIN, null, "b"],
    ["nothing holds", acc, T + 3600_000, null, null],
    ["a requested stage ignores the time", acc, T - 24 * 3600_000, "late", "late"],
    ["a requested stage no longer listed", acc, T, "gone", null],
  ])("session: %s", (_, a, now, requested, expected) => {
    expect(findSessionStage(a as KabinetAccount | null, now, requested as string | null)?.stageId ?? null).toBe(expected);
  });

  it.each([
    ["nothing offered yet", [], "a"],
    ["the first offered: the second comes next", ["a"], "b"],
    ["both offered", ["a", "b"], null],
  ])("prompt: %s", (_, prompted, expected) => {
    expect(findPromptStage(acc, T + 6 * MIN, new Set(prompted))?.stageId ?? null).toBe(expected);
  });

  it("prompt: no account, no stage", () => {
    expect(findPromptStage(null, T, new Set())).toBeNull();
  });
});

describe("cabinet context text", () => {
  const LEAD =
    "Сведения о человеке из кабинета менторства. Если что-то здесь расходится с «Контекстом созвона», верь контексту созвона — его человек написал сам перед этим созвоном.";
  const HEADING =
    "Прошлые собесы (что уже спрашивали — не повторяйся в подсказках про то, что человек уже отвечал там хорошо):";
  const at = (day: number) => new Date(2026, 10, day, 9, 5).toISOString();

  it("is empty without an account or without any piece", () => {
    expect(buildKabinetContext(null, stage())).toBe("");
    expect(buildKabinetContext(account({ documents: [{ kind: "resume", text: "  \n " }] }), null)).toBe("");
  });

  it("puts the stage, the documents in their order and the past interviews under the lead", () => {
    const acc = account({
      documents: [
        { kind: "pitch", text: "  Коротко о себе  " },
        { kind: "cover", text: "не берётся" },
        { kind: "resume", text: "Резюме текстом" },
        { kind: "resume", text: "второе резюме не берётся" },
      ],
      past: [{ company: "Кварц", stage: "HR", at: at(3), summary: "Спрашивали про переезд" }],
    });
    expect(buildKabinetContext(acc, stage({ vacancyUrl: "https://example.test/v/1" }))).toBe(
      [
        LEAD,
        "",
        "Этот собес: Борей · Бэкенд-разработчик · Техсобес · 17 декабря в 10:00\nВакансия: https://example.test/v/1",
        "",
        "Резюме:\nРезюме текстом",
        "",
        "Самопрезентация:\nКоротко о себе",
        "",
        `${HEADING}\n— Кварц · HR · 3 ноября в 09:05\nСпрашивали про переезд`,
      ].join("\n"),
    );
  });

  it("leaves out an empty role with its separator and an empty vacancy", () => {
    const text = buildKabinetContext(account(), stage({ role: "", vacancyUrl: "" }));
    expect(text).toBe(`${LEAD}\n\nЭтот собес: Борей · Техсобес · 17 декабря в 10:00`);
  });

  it("cuts a document to its first 12,000 characters", () => {
    const legend = "а".repeat(12_000) + "ХВОСТ".repeat(1_600);
    const text = buildKabinetContext(account({ documents: [{ kind: "legend", text: legend }] }), null);
    expect(text).toBe(`${LEAD}\n\nЛегенда (опыт и история, как человек их рассказывает):\n${"а".repeat(12_000)}`);
  });

  it("takes six past interviews, the chosen stage's company first, the cabinet's order otherwise", () => {
    const past = ["Кварц", "Борей", "Лён", "Мята", "Борей", "Омега", "Пихта"].map((company, i) => ({
      company,
      stage: `этап ${i + 1}`,
      at: at(i + 1),
      summary: `итог ${i + 1}`,
    }));
    const lines = (s: KabinetStage | null) =>
      buildKabinetContext(account({ past }), s)
        .split("\n")
        .filter((l) => l.startsWith("— "));
    expect(lines(stage())).toEqual([
      "— Борей · этап 2 · 2 ноября в 09:05",
      "— Борей · этап 5 · 5 ноября в 09:05",
      "— Кварц · этап 1 · 1 ноября в 09:05",
      "— Лён · этап 3 · 3 ноября в 09:05",
      "— Мята · этап 4 · 4 ноября в 09:05",
      "— Омега · этап 6 · 6 ноября в 09:05",
    ]);
    expect(lines(null).map((l) => l.split(" · ")[1])).toEqual(["этап 1", "этап 2", "этап 3", "этап 4", "этап 5", "этап 6"]);
  });
});

describe("upload object", () => {
  it("keeps the cabinet's key order and reduces every entry", () => {
    expect(JSON.stringify(toKabinetUpload(sessionRecord()))).toBe(
      JSON.stringify({
        sessionId: "session-1000",
        title: "Сессия 17 декабря в 10:00",
        startedAt: 1000,
        endedAt: 61_000,
        durationSec: 60,
        stageId: "s1",
        transcript: [
          { at: "00:00:01", speaker: "student", voice: 2, text: "Расскажите о себе" },
          { at: "00:00:05", speaker: "coach", text: "", marker: "suggestion" },
        ],
        speakerNames: { "2": "Ольга" },
        notes: "заметки",
        suggestions: [{ at: "10:00:05", text: "Начните с результата" }],
        answers: [{ question: "Что такое CAP?", answer: "Теорема" }],
        costRub: 1.25,
      }),
    );
  });

  it("sends null for a missing stage and cost", () => {
    const r = sessionRecord({ kabinetStageId: null });
    delete (r as Partial<SessionRecord>).spendRub;
    const u = toKabinetUpload(r);
    expect([u.stageId, u.costRub]).toEqual([null, null]);
  });

  it.each([
    ["waiting", {}, true],
    ["a draft", { draft: true }, false],
    ["built while unpaired", { kabinetPending: undefined }, false],
    ["uploaded", { kabinetPending: false, kabinetUploadedAt: 5 }, false],
    ["pending with an upload time", { kabinetUploadedAt: 5 }, false],
    ["refused for good", { kabinetPending: false, kabinetRefused: "Сессия слишком большая для кабинета." }, false],
    ["refused for now", { kabinetRefused: "Кабинет не принял запись. Попробую позже." }, true],
  ])("%s waits: %s", (_, over, waits) => {
    expect(waitsForUpload(sessionRecord(over as Partial<SessionRecord>))).toBe(waits);
  });
});
