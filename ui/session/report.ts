/** The Markdown report, the stored record, the autosave signature and the time stamps of files. */
import {
  roundRub,
  sessionIdFor,
  sessionTitle,
  speakerLabel,
  storedAnswers,
  type AssistantAnswer,
  type SessionRecord,
  type SuggestionItem,
  type TranscriptEntry,
} from "./records";
import { REPORT } from "./texts";

/** What the report and the record are made from: the session's current values. */
export interface SessionValues {
  transcript: TranscriptEntry[];
  suggestionsLog: SuggestionItem[];
  answers: AssistantAnswer[];
  speakerNames: Record<string, string>;
  callContext: string;
  sessionNotes: string;
  /** Speech segments whose transcription had not come back when the session was saved. */
  untranscribed: number;
}

const pad2 = (n: number) => String(n).padStart(2, "0");

/** Local time as "YYYY-MM-DD_hh-mm-ss": the stem of file names made at a moment. */
export function fileStamp(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}_${pad2(d.getHours())}-${pad2(
    d.getMinutes(),
  )}-${pad2(d.getSeconds())}`;
}

const STEM = /^(\d{4})-(\d{2})-(\d{2})_(\d{2})-(\d{2})-(\d{2})/;

/** The local time a recording id's leading time stamp names, or null when it has none. */
export function parseStemTime(id: string): number | null {
  const m = STEM.exec(id);
  if (!m) return null;
  const [y, mo, d, h, mi, s] = m.slice(1).map(Number);
  const date = new Date(y, mo - 1, d, h, mi, s);
  // A stamp such as 2025-02-30 would roll over to another day: it is not a time stamp then.
  if (date.getMonth() !== mo - 1 || date.getDate() !== d || date.getHours() !== h) return null;
  return date.getTime();
}

function finishedAnswers(answers: AssistantAnswer[]): AssistantAnswer[] {
  return answers.filter((a) => !a.pending);
}

/** The Markdown report; empty when there is nothing to report. */
export function buildReport(values: SessionValues, nowMs: number): string {
  const context = values.callContext.trim();
  const notes = values.sessionNotes.trim();
  const answers = finishedAnswers(values.answers);
  if (values.transcript.length === 0 && values.suggestionsLog.length === 0 && answers.length === 0 && !context && !notes) {
    return "";
  }
  const lines = [REPORT.heading + new Date(nowMs).toLocaleString("ru-RU")];
  if (context) lines.push("", REPORT.context, context);
  if (notes) lines.push("", REPORT.notes, notes);
  if (values.transcript.length > 0) {
    lines.push("", REPORT.transcript);
    for (const entry of values.transcript) {
      const body = entry.marker
        ? REPORT.markerLine
        : `**${speakerLabel(entry, values.speakerNames)}:** ${entry.text}`;
      lines.push(`- \`${entry.at}\` ${body}`);
    }
  }
  if (values.untranscribed > 0) lines.push("", REPORT.untranscribed(values.untranscribed));
  if (values.suggestionsLog.length > 0) {
    lines.push("", REPORT.hints);
    for (const item of values.suggestionsLog) lines.push(`- \`${item.at}\` ${item.text}`);
  }
  if (answers.length > 0) {
    lines.push("", REPORT.answers);
    for (const a of answers) lines.push("", `**Q (${a.at}):** ${a.question}`, "", a.answer);
  }
  return lines.join("\n") + "\n";
}

export interface RecordInputs extends SessionValues {
  startedAtMs: number;
  nowMs: number;
  elapsed: number;
  recordingId: string | null;
  spendRub: number;
  kabinetStageId: string | null;
  kabinetConnected: boolean;
}

/** A `SessionRecord` from the session's values, in the field order the store keeps. */
export function buildSessionRecord(inputs: RecordInputs, videoPath: string | null, reportMd: string): SessionRecord {
  const startedAtMs = inputs.startedAtMs || inputs.nowMs;
  const record: SessionRecord = {
    id: sessionIdFor(startedAtMs),
    startedAtMs,
    endedAtMs: inputs.nowMs,
    durationSec: inputs.elapsed,
    title: sessionTitle(startedAtMs),
    videoPath,
    context: inputs.callContext,
    notes: inputs.sessionNotes,
    reportMd,
    transcript: inputs.transcript,
    suggestions: inputs.suggestionsLog,
    answers: storedAnswers(inputs.answers),
    speakerNames: { ...inputs.speakerNames },
    recordingId: inputs.recordingId,
    spendRub: roundRub(inputs.spendRub),
    kabinetStageId: inputs.kabinetStageId,
  };
  if (inputs.kabinetConnected) record.kabinetPending = true;
  if (inputs.untranscribed > 0) record.untranscribedSegments = inputs.untranscribed;
  return record;
}

/** What an autosave compares: a draft is written only when this changes. */
export function autosaveSignature(values: SessionValues & { elapsed: number }): string {
  return [
    Math.floor(values.elapsed / 60),
    values.transcript.length,
    values.suggestionsLog.length,
    finishedAnswers(values.answers).length,
    values.sessionNotes.length,
    values.callContext.length,
    Object.keys(values.speakerNames).length,
  ].join("|");
}

export interface Usage {
  costRub: number;
  promptTokens: number;
  cachedTokens: number;
}

function amount(value: unknown): number {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  return Number.isFinite(n) ? Math.max(0, n) : 0;
}

/** Reads the provider's usage object leniently: anything unusable counts 0. */
export function parseUsage(usage: unknown): Usage {
  const u = usage && typeof usage === "object" ? (usage as Record<string, unknown>) : {};
  const details = u.prompt_tokens_details && typeof u.prompt_tokens_details === "object"
    ? (u.prompt_tokens_details as Record<string, unknown>)
    : {};
  return {
    costRub: amount(u.cost_rub ?? u.cost),
    promptTokens: amount(u.prompt_tokens),
    cachedTokens: amount(details.cached_tokens),
  };
}
