/** The object a finished session goes to the cabinet as, and which records still wait for it. */
import type { SessionRecord } from "../session/records";

export interface KabinetSessionUpload {
  sessionId: string;
  title: string;
  startedAt: number;
  endedAt: number;
  durationSec: number;
  stageId: string | null;
  transcript: { at?: string; speaker?: string; voice?: number; text?: string; marker?: string }[];
  speakerNames: Record<string, string>;
  notes: string;
  suggestions: { at: string; text: string }[];
  answers: { question: string; answer: string }[];
  costRub: number | null;
}

const TRANSCRIPT_KEYS = ["at", "speaker", "voice", "text", "marker"] as const;

/** Fields in the cabinet's order; no video path, report, call context or entry ids leave the machine. */
export function toKabinetUpload(record: SessionRecord): KabinetSessionUpload {
  return {
    sessionId: record.id,
    title: record.title,
    startedAt: record.startedAtMs,
    endedAt: record.endedAtMs,
    durationSec: record.durationSec,
    stageId: record.kabinetStageId ?? null,
    transcript: (record.transcript ?? []).map((entry) => {
      const out: Record<string, unknown> = {};
      for (const key of TRANSCRIPT_KEYS) if (entry[key] !== undefined) out[key] = entry[key];
      return out as KabinetSessionUpload["transcript"][number];
    }),
    speakerNames: record.speakerNames ?? {},
    notes: record.notes,
    suggestions: (record.suggestions ?? []).map(({ at, text }) => ({ at, text })),
    answers: (record.answers ?? []).map(({ question, answer }) => ({ question, answer })),
    costRub: record.spendRub ?? null,
  };
}

/** Waiting: built while paired, not a draft, not uploaded, not refused for good. */
export function waitsForUpload(record: SessionRecord): boolean {
  return record.kabinetPending === true && record.draft !== true && record.kabinetUploadedAt == null;
}

/** Why the cabinet will never take this record, or null: a refusal for good leaves it not waiting. */
export function refusedForGood(record: Pick<SessionRecord, "kabinetRefused" | "kabinetPending" | "kabinetUploadedAt">): string | null {
  if (record.kabinetUploadedAt != null || record.kabinetPending !== false) return null;
  return typeof record.kabinetRefused === "string" && record.kabinetRefused !== "" ? record.kabinetRefused : null;
}
