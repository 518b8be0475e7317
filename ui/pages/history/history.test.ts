import { describe, expect, it } from "vitest";
import { detailsLine, formatDuration, formatSessionDate, normalizeRecord, reportFileName, speakerLabel } from "./history";
import type { SessionRecord } from "../../session/records";

describe("formatDuration", () => {
  it.each([
    [0, ""],
    [-5, ""],
    [59.9, "59 с"],
    [60, "1 мин"],
    [3599, "59 мин"],
    [3600, "1 ч 0 мин"],
    [7384, "2 ч 3 мин"],
  ])("%d s → %j", (s, text) => expect(formatDuration(s)).toBe(text));
});

describe("reportFileName", () => {
  it.each([
    ["/home/u/Видео/Vantorel/2026-03-12_14-05-09.mp4", "2026-03-12_14-05-09.md"],
    ["C:\\rec\\call.final.m4a", "call.final.md"],
    ["/rec/noext", "noext.md"],
    [null, "session-1700000000000.md"],
  ])("%s → %s", (videoPath, name) => expect(reportFileName({ id: "session-1700000000000", videoPath })).toBe(name));
});

describe("speakerLabel", () => {
  it.each([
    [{ speaker: "coach" as const }, {}, "Вы"],
    [{ speaker: "student" as const, voice: 2 }, { "2": "Анна" }, "Анна"],
    [{ speaker: "student" as const, voice: 3 }, {}, "Спикер 3"],
    [{ speaker: "student" as const }, {}, "Собеседник"],
  ])("%j", (entry, names, label) => expect(speakerLabel(entry, names)).toBe(label));
});

describe("list details", () => {
  const at = new Date(2026, 2, 12, 14, 5).getTime();
  it("formats the date in Russian with the month as a word", () => {
    expect(formatSessionDate(at)).toMatch(/^12 марта 2026( г\.)?(,| в)? 14:05$/);
  });
  it.each([
    [{ durationSec: 0 }, ""],
    [{ durationSec: 125 }, " · 2 мин"],
    [{ durationSec: 30, draft: true, recovered: true }, " · 30 с · не завершена · восстановлена"],
    [{ durationSec: 0, kabinetUploadedAt: 5, kabinetPending: true }, " · в кабинете"],
    [{ durationSec: 0, kabinetPending: true }, " · ждёт отправки в кабинет"],
    // A refusal for now leaves the record waiting; one for good clears the wait and says so.
    [{ durationSec: 0, kabinetPending: true, kabinetRefused: "Кабинет не принял запись. Попробую позже." }, " · ждёт отправки в кабинет"],
    [{ durationSec: 0, kabinetPending: false, kabinetRefused: "Сессия слишком большая для кабинета." }, " · кабинет не принял"],
    [{ durationSec: 0, kabinetPending: false }, ""],
    [{ durationSec: 0 }, ""],
  ])("%j", (fields, tail) => {
    expect(detailsLine({ startedAtMs: at, ...fields })).toBe(formatSessionDate(at) + tail);
  });
});

describe("normalizeRecord", () => {
  it("reads missing texts and lists as empty", () => {
    const r = normalizeRecord({ id: "s", startedAtMs: 1, durationSec: 0, videoPath: null } as unknown as SessionRecord);
    expect([r.context, r.notes, r.reportMd, r.title]).toEqual(["", "", "", ""]);
    expect([r.transcript, r.suggestions, r.answers]).toEqual([[], [], []]);
    expect(r.speakerNames).toEqual({});
  });
});
