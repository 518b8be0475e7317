/** Formats and rules of the history page. */
import { refusedForGood } from "../../kabinet/upload";
import type { SessionRecord, TranscriptEntry } from "../../session/records";

// One formatter for every entry: `toLocaleString` with options builds a new one
// per call, which with thousands of stored sessions cost seconds of the list's first paint.
const SESSION_DATE = new Intl.DateTimeFormat("ru-RU", {
  day: "numeric",
  month: "long",
  year: "numeric",
  hour: "2-digit",
  minute: "2-digit",
});

/** "12 марта 2026 г., 14:05" in the Russian locale. */
export function formatSessionDate(ms: number): string {
  return SESSION_DATE.format(new Date(ms));
}

export function formatDuration(seconds: number): string {
  if (!(seconds > 0)) return "";
  const total = Math.floor(seconds);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  if (h > 0) return `${h} ч ${m} мин`;
  if (m > 0) return `${m} мин`;
  return `${s} с`;
}

export function speakerLabel(entry: Pick<TranscriptEntry, "speaker" | "voice">, names: Record<string, string> | undefined): string {
  if (entry.speaker === "coach") return "Вы";
  if (entry.voice != null) return names?.[String(entry.voice)] || `Спикер ${entry.voice}`;
  return "Собеседник";
}

/** The list entry's line of details after the date. */
export function detailsLine(
  r: Pick<SessionRecord, "startedAtMs" | "durationSec" | "draft" | "recovered" | "kabinetUploadedAt" | "kabinetPending" | "kabinetRefused">,
): string {
  let line = formatSessionDate(r.startedAtMs);
  if (r.durationSec > 0) line += ` · ${formatDuration(r.durationSec)}`;
  if (r.draft) line += " · не завершена";
  if (r.recovered) line += " · восстановлена";
  if (r.kabinetUploadedAt) line += " · в кабинете";
  else if (r.kabinetPending) line += " · ждёт отправки в кабинет";
  else if (refusedForGood(r)) line += " · кабинет не принял";
  return line;
}

/** The report's file name: the recording's name without its extension, else the session id; ".md". */
export function reportFileName(r: Pick<SessionRecord, "id" | "videoPath">): string {
  if (!r.videoPath) return `${r.id}.md`;
  const last = r.videoPath.split(/[/\\]/).pop() ?? "";
  const dot = last.lastIndexOf(".");
  return `${dot > 0 ? last.slice(0, dot) : last}.md`;
}

export function isAudioPath(path: string): boolean {
  return path.toLowerCase().endsWith(".m4a");
}

/** A stored record with its missing texts and lists read as empty. */
export function normalizeRecord(r: SessionRecord): SessionRecord {
  return {
    ...r,
    title: typeof r.title === "string" ? r.title : "",
    context: typeof r.context === "string" ? r.context : "",
    notes: typeof r.notes === "string" ? r.notes : "",
    reportMd: typeof r.reportMd === "string" ? r.reportMd : "",
    transcript: Array.isArray(r.transcript) ? r.transcript : [],
    suggestions: Array.isArray(r.suggestions) ? r.suggestions : [],
    answers: Array.isArray(r.answers) ? r.answers : [],
    speakerNames: r.speakerNames && typeof r.speakerNames === "object" ? r.speakerNames : {},
  };
}

export function hasText(r: SessionRecord): boolean {
  return (
    r.context.trim() !== "" ||
    r.notes.trim() !== "" ||
    r.transcript.length > 0 ||
    r.suggestions.length > 0 ||
    r.answers.length > 0
  );
}

export const HISTORY_TEXTS = {
  emptyTitle: "Название сессии не может быть пустым.",
  renameFailed: (e: string) => `Не удалось переименовать сессию: ${e}`,
  fileMissing: "Файл записи не найден — возможно, он был перемещён или удалён.",
  reportFailed: (e: string) => `Не удалось сохранить отчёт: ${e}`,
  deleteFailed: (e: string) => `Не удалось удалить: ${e}`,
  /** Above the cabinet's own words on a session it will never take. */
  kabinetRefused: "Кабинет не принял эту запись, Ванторел больше не будет её отправлять:",
} as const;

export const NOTICE_MS = 4000;
export const TITLE_MAX = 120;
