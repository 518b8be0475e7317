/** Records shared by the cabinet tests. */
import type { SessionRecord } from "../session/records";

export function sessionRecord(over: Partial<SessionRecord> = {}): SessionRecord {
  return {
    id: "session-1000",
    startedAtMs: 1000,
    endedAtMs: 61_000,
    durationSec: 60,
    title: "Сессия 17 декабря в 10:00",
    videoPath: "/videos/a.mp4",
    context: "мой контекст созвона",
    notes: "заметки",
    reportMd: "# отчёт",
    transcript: [
      { id: "e1", at: "00:00:01", speaker: "student", voice: 2, text: "Расскажите о себе" },
      { id: "e2", at: "00:00:05", speaker: "coach", text: "", marker: "suggestion" },
    ],
    suggestions: [{ id: "b-0", at: "10:00:05", atMs: 5000, batch: "b", text: "Начните с результата" }],
    answers: [
      { id: "a1", at: "10:00:09", atMs: 9000, question: "Что такое CAP?", answer: "Теорема", pending: false, hasImage: false, imageCount: 0 },
    ],
    speakerNames: { "2": "Ольга" },
    recordingId: "rec-1",
    spendRub: 1.25,
    kabinetStageId: "s1",
    kabinetPending: true,
    ...over,
  };
}
