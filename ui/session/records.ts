/** The records a session is kept and stored as, and the small helpers that make them. */
import { clockTime, formatElapsedLong } from "../kit/format";
import { newId } from "../kit/id";

export type Speaker = "coach" | "student";

/** One transcript line. "coach" is the user (microphone side), "student" the other party. */
export interface TranscriptEntry {
  id: string;
  /** Elapsed recording time, "hh:mm:ss". */
  at: string;
  speaker: Speaker;
  /** Voice id from speaker separation (1 upward); never on the user's lines. */
  voice?: number;
  text: string;
  /** Present only on a line recording that a hint was asked for at that moment. */
  marker?: "suggestion";
}

export interface SuggestionItem {
  /** The batch id, a hyphen and the line's index in its batch from 0. */
  id: string;
  /** Local wall-clock time of the request, "hh:mm:ss". */
  at: string;
  atMs: number;
  batch: string;
  text: string;
}

export interface AssistantAnswer {
  id: string;
  at: string;
  atMs: number;
  question: string;
  /** Markdown text of the answer, or the failure text. */
  answer: string;
  pending: boolean;
  hasImage: boolean;
  imageCount: number;
  /** Data URLs of the attached screenshots; kept in the main window only, never stored or sent. */
  imagePreviews?: string[];
}

export interface SessionRecord {
  id: string;
  startedAtMs: number;
  endedAtMs: number;
  durationSec: number;
  title: string;
  videoPath: string | null;
  context: string;
  notes: string;
  reportMd: string;
  transcript: TranscriptEntry[];
  suggestions: SuggestionItem[];
  answers: AssistantAnswer[];
  speakerNames: Record<string, string>;
  recordingId: string | null;
  spendRub: number;
  kabinetStageId: string | null;
  kabinetPending?: boolean;
  draft?: boolean;
  recovered?: boolean;
  kabinetUploadedAt?: number;
  kabinetAttached?: boolean;
  /** Why the cabinet refused the last upload; with `kabinetPending` false the refusal is for good. */
  kabinetRefused?: string;
  /** Speech segments still being transcribed when the session was saved: not in the transcript. */
  untranscribedSegments?: number;
}

const SESSION_ID = /^[A-Za-z0-9_-]{1,80}$/;

/** Whether the session store accepts this id (1 to 80 ASCII letters, digits, "-" or "_"). */
export function isValidSessionId(id: unknown): id is string {
  return typeof id === "string" && SESSION_ID.test(id);
}

export function sessionIdFor(startedAtMs: number): string {
  return `session-${startedAtMs}`;
}

export function sessionTitle(startedAtMs: number): string {
  const when = new Date(startedAtMs).toLocaleString("ru-RU", {
    day: "numeric",
    month: "long",
    hour: "2-digit",
    minute: "2-digit",
  });
  return `Сессия ${when}`;
}

/** Roubles rounded to kopecks, as stored in `spendRub`. */
export function roundRub(value: number): number {
  return Math.round(value * 100) / 100;
}

export function transcriptEntry(
  elapsedSec: number,
  speaker: Speaker,
  text: string,
  voice?: number | null,
): TranscriptEntry {
  const entry: TranscriptEntry = { id: newId(), at: formatElapsedLong(elapsedSec), speaker, text };
  if (speaker !== "coach" && voice != null) entry.voice = voice;
  return entry;
}

/** The line that records a hint request in the transcript. */
export function markerEntry(elapsedSec: number): TranscriptEntry {
  return { id: newId(), at: formatElapsedLong(elapsedSec), speaker: "coach", text: "", marker: "suggestion" };
}

export interface SuggestionBatch {
  batch: string;
  at: string;
  atMs: number;
}

export function newSuggestionBatch(now: Date = new Date()): SuggestionBatch {
  return { batch: newId(), at: clockTime(now), atMs: now.getTime() };
}

export function suggestionItems({ batch, at, atMs }: SuggestionBatch, lines: string[]): SuggestionItem[] {
  return lines.map((text, index) => ({ id: `${batch}-${index}`, at, atMs, batch, text }));
}

export function pendingAnswer(question: string, images: string[], now: Date = new Date()): AssistantAnswer {
  const answer: AssistantAnswer = {
    id: newId(),
    at: clockTime(now),
    atMs: now.getTime(),
    question,
    answer: "",
    pending: true,
    hasImage: images.length > 0,
    imageCount: images.length,
  };
  if (images.length > 0) answer.imagePreviews = images;
  return answer;
}

/** An answer as it leaves the main window: without the screenshot previews. */
export function answerWithoutPreviews({ imagePreviews, ...rest }: AssistantAnswer): AssistantAnswer {
  return {
    ...rest,
    hasImage: rest.hasImage || (imagePreviews?.length ?? 0) > 0,
    imageCount: rest.imageCount || imagePreviews?.length || 0,
  };
}

/** The answers a stored record keeps: finished ones only, without previews. */
export function storedAnswers(answers: AssistantAnswer[]): AssistantAnswer[] {
  return answers.filter((a) => !a.pending).map(answerWithoutPreviews);
}

/** How the report and the pages name a speaker. */
export function speakerLabel(entry: Pick<TranscriptEntry, "speaker" | "voice">, names: Record<string, string>): string {
  if (entry.speaker === "coach") return "Вы";
  if (entry.voice != null) return names[String(entry.voice)] || `Спикер ${entry.voice}`;
  return "Собеседник";
}
