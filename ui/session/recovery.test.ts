process.env.TZ = "Europe/Moscow";

import { describe, expect, it } from "vitest";
import type { NativeRecordingResult } from "../bridge/types";
import type { SessionRecord } from "./records";
import { matchRecoveredSession, recoverInterruptedRecordings } from "./recovery";

const TEN = new Date(2026, 11, 17, 10, 0, 0).getTime();
const NOW = new Date(2026, 11, 17, 12, 0, 0).getTime();

const result = (id: string, extra: Partial<NativeRecordingResult> = {}): NativeRecordingResult => ({
  id,
  path: `/videos/${id}.mp4`,
  manifestPath: "",
  completed: false,
  sizeBytes: 5000,
  error: null,
  ...extra,
});

const record = (id: string, extra: Partial<SessionRecord> = {}): SessionRecord => ({
  id,
  startedAtMs: TEN,
  endedAtMs: TEN,
  durationSec: 10,
  title: "Сессия",
  videoPath: null,
  context: "",
  notes: "",
  reportMd: "",
  transcript: [],
  suggestions: [],
  answers: [],
  speakerNames: {},
  recordingId: null,
  spendRub: 0,
  kabinetStageId: null,
  ...extra,
});

describe("matching a recovered recording to its session", () => {
  const id = "2026-12-17_10-00-00";
  it.each<[string, SessionRecord[], string | undefined]>([
    ["the draft that carries its recording id", [record("a", { startedAtMs: TEN + 60_000 }), record("draft", { draft: true, recordingId: id, startedAtMs: TEN + 99_000 })], "draft"],
    ["a final record with its id is not a draft: by start time instead", [record("final", { recordingId: id }), record("near", { startedAtMs: TEN + 9_000 })], "near"],
    ["started 9 s after the stamp", [record("near", { startedAtMs: TEN + 9_000 })], "near"],
    ["started 14.999 s before the stamp", [record("near", { startedAtMs: TEN - 14_999 })], "near"],
    ["started 20 s after the stamp", [record("late", { startedAtMs: TEN + 20_000 })], undefined],
    ["exactly 15 s after the stamp", [record("edge", { startedAtMs: TEN + 15_000 })], undefined],
    ["a session that has its video", [record("video", { startedAtMs: TEN + 1_000, videoPath: "/v.mp4" })], undefined],
    ["a session of another recording", [record("other", { startedAtMs: TEN + 1_000, recordingId: "2026-12-17_09-59-59" })], undefined],
    ["the first of two near sessions (newest first)", [record("newer", { startedAtMs: TEN + 2_000 }), record("older", { startedAtMs: TEN + 1_000 })], "newer"],
  ])("%s", (_name, records, expected) => {
    expect(matchRecoveredSession({ id }, records)?.id).toBe(expected);
  });

  it("never matches by time an id without a time stamp", () => {
    expect(matchRecoveredSession({ id: "recording-1734420000000" }, [record("any", { startedAtMs: 1734420000000 })])).toBeUndefined();
  });
});

function run(results: NativeRecordingResult[] | Error, records: SessionRecord[] = [], failSaves: string[] = []) {
  const calls: { cmd: string; args?: Record<string, unknown> }[] = [];
  const logs: string[] = [];
  const outcome = recoverInterruptedRecordings({
    invoke: async <T>(cmd: string, args?: Record<string, unknown>): Promise<T> => {
      calls.push({ cmd, args });
      if (cmd === "native_recording_recover") {
        if (results instanceof Error) throw "нет доступа к папке";
        return results as T;
      }
      if (cmd === "session_list") return records as T;
      if (cmd === "session_save") {
        const id = (args?.record as SessionRecord).id;
        if (failSaves.includes(id)) throw "некорректный id сессии";
      }
      return null as T;
    },
    now: () => NOW,
    log: (m) => logs.push(m),
  });
  const saved = () => calls.filter((c) => c.cmd === "session_save").map((c) => c.args?.record as SessionRecord);
  return { outcome, calls, logs, saved };
}

describe("recovery", () => {
  it("updates the session's draft and makes no second entry", async () => {
    const draft = record("session-1", { draft: true, recordingId: "2026-12-17_10-00-00", transcript: [{ id: "t", at: "00:00:01", speaker: "coach", text: "да" }] });
    const r = run([result("2026-12-17_10-00-00")], [draft]);
    expect(await r.outcome).toEqual({ notice: "Восстановлена запись, прерванная сбоем — см. «Историю».", error: null });
    expect(r.saved()).toEqual([{ ...draft, videoPath: "/videos/2026-12-17_10-00-00.mp4", recovered: true }]);
  });

  it("makes a new entry for a recording without a session", async () => {
    const r = run([result("2026-12-17_10-00-00")], [record("late", { startedAtMs: TEN + 20_000 })]);
    await r.outcome;
    expect(r.saved()).toEqual([
      {
        id: "2026-12-17_10-00-00",
        startedAtMs: TEN,
        endedAtMs: NOW,
        durationSec: 0,
        title: "Восстановленная запись",
        videoPath: "/videos/2026-12-17_10-00-00.mp4",
        context: "",
        notes: "",
        reportMd: "",
        transcript: [],
        suggestions: [],
        answers: [],
        speakerNames: {},
        recovered: true,
        recordingId: "2026-12-17_10-00-00",
        spendRub: 0,
        kabinetStageId: null,
      },
    ]);
  });

  it("dates an entry without a time stamp at the recovery and names audio by its extension", async () => {
    const r = run([result("rec-1734420000000", { path: "/videos/rec.M4A" })]);
    const outcome = await r.outcome;
    expect(r.saved()[0]).toMatchObject({ startedAtMs: NOW, title: "Восстановленный звук" });
    expect(r.calls.map((c) => c.cmd)).toEqual(["native_recording_recover", "session_list", "session_save"]);
    expect(outcome.notice).toBe("Восстановлена запись, прерванная сбоем (видео не записалось — сохранён звук) — см. «Историю».");
  });

  it("turns a result without data into an error line only", async () => {
    const r = run([result("2026-12-17_10-00-00", { sizeBytes: 0, error: "нет фрагментов" }), result("b", { sizeBytes: -1 })]);
    expect(await r.outcome).toEqual({
      notice: null,
      error: "Не удалось восстановить запись 2026-12-17_10-00-00: нет фрагментов\nНе удалось восстановить запись b: причина неизвестна",
    });
    expect(r.calls.map((c) => c.cmd)).toEqual(["native_recording_recover"]);
  });

  it("counts several, logs a failed save and goes on", async () => {
    const r = run([result("a1"), result("a2", { path: "/videos/a2.m4a" }), result("a3")], [], ["a2"]);
    const outcome = await r.outcome;
    expect(r.saved().map((s) => s.id)).toEqual(["a1", "a2", "a3"]);
    expect(r.logs).toEqual(["[recovery] history entry for a2 failed: некорректный id сессии"]);
    expect(outcome.notice).toBe("Восстановлены записи, прерванные сбоем: 3 (видео не записалось — сохранён звук) — см. «Историю».");
  });

  it("is silent when the recovery command fails, and a failed list counts as empty", async () => {
    expect(await run(new Error("x")).outcome).toEqual({ notice: null, error: null });
  });

  it("does not give one session to two recordings by time", async () => {
    const r = run([result("2026-12-17_10-00-00"), result("2026-12-17_10-00-05")], [record("s", { startedAtMs: TEN + 3_000 })]);
    await r.outcome;
    expect(r.saved().map((s) => s.id)).toEqual(["s", "2026-12-17_10-00-05"]);
  });
});
