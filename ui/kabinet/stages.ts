/** Which scheduled interview a moment belongs to, and the cabinet text the prompts carry. */
import { KABINET_TEXT } from "./texts";
import type { KabinetAccount, KabinetStage } from "./types";

export const LEAD_MS = 180_000;
export const PROMPT_TAIL_MS = 1_200_000;
export const DOCUMENT_LIMIT = 12_000;
export const PAST_LIMIT = 6;
const DOCUMENT_KINDS = ["legend", "resume", "pitch"] as const;

function startOf(stage: KabinetStage): number {
  return typeof stage.startsAt === "string" ? Date.parse(stage.startsAt) : NaN;
}

/** From three minutes before the start to the end of its duration, both ends included. */
export function inSessionWindow(stage: KabinetStage, now: number): boolean {
  const start = startOf(stage);
  const duration = Number(stage.durationMin);
  if (!Number.isFinite(start) || !Number.isFinite(duration)) return false;
  return now >= start - LEAD_MS && now <= start + duration * 60_000;
}

/** From three minutes before the start to twenty minutes after it, whatever the duration. */
export function inPromptWindow(stage: KabinetStage, now: number): boolean {
  const start = startOf(stage);
  if (!Number.isFinite(start)) return false;
  return now >= start - LEAD_MS && now <= start + PROMPT_TAIL_MS;
}

function upcoming(account: KabinetAccount | null): KabinetStage[] {
  return Array.isArray(account?.upcoming) ? account.upcoming : [];
}

/** A requested stage is looked up by id alone; else the first stage whose session window holds now. */
export function findSessionStage(account: KabinetAccount | null, now: number, requested: string | null): KabinetStage | null {
  if (!account) return null;
  const stages = upcoming(account);
  if (requested) return stages.find((s) => s.stageId === requested) ?? null;
  return stages.find((s) => inSessionWindow(s, now)) ?? null;
}

export function findPromptStage(account: KabinetAccount | null, now: number, prompted: ReadonlySet<string>): KabinetStage | null {
  if (!account) return null;
  return upcoming(account).find((s) => !prompted.has(s.stageId) && inPromptWindow(s, now)) ?? null;
}

/** "17 декабря в 09:05": day, month as a word, two-digit hours and minutes, local time. */
export function russianDate(text: string): string {
  const ms = Date.parse(text);
  if (!Number.isFinite(ms)) return text;
  return new Date(ms).toLocaleString("ru-RU", { day: "numeric", month: "long", hour: "2-digit", minute: "2-digit" });
}

/** "09:05", local time. */
export function russianClock(ms: number): string {
  return new Date(ms).toLocaleTimeString("ru-RU", { hour: "2-digit", minute: "2-digit" });
}

export function promptTitle(stage: KabinetStage): string {
  return KABINET_TEXT.promptTitle(stage.company, stage.stage, russianClock(startOf(stage)));
}

export function buildKabinetContext(account: KabinetAccount | null, stage: KabinetStage | null): string {
  if (!account) return "";
  const pieces: string[] = [];
  if (stage) {
    const parts = stage.role ? [stage.company, stage.role, stage.stage] : [stage.company, stage.stage];
    let line = KABINET_TEXT.thisInterview(parts, russianDate(stage.startsAt));
    if (stage.vacancyUrl) line += `\n${KABINET_TEXT.vacancy(stage.vacancyUrl)}`;
    pieces.push(line);
  }
  const documents = Array.isArray(account.documents) ? account.documents : [];
  for (const kind of DOCUMENT_KINDS) {
    const text = documents.find((d) => d.kind === kind)?.text?.trim() ?? "";
    if (text) pieces.push(`${KABINET_TEXT.documentLabels[kind]}:\n${text.slice(0, DOCUMENT_LIMIT)}`);
  }
  const past = Array.isArray(account.past) ? account.past : [];
  if (past.length > 0) {
    // A stable reorder: the chosen stage's company first, the cabinet's order otherwise.
    const ordered = stage
      ? [...past.filter((p) => p.company === stage.company), ...past.filter((p) => p.company !== stage.company)]
      : past;
    const entries = ordered
      .slice(0, PAST_LIMIT)
      .map((p) => KABINET_TEXT.pastEntry(p.company, p.stage, russianDate(p.at), p.summary));
    pieces.push(`${KABINET_TEXT.pastHeading}\n${entries.join("\n")}`);
  }
  if (pieces.length === 0) return "";
  return [KABINET_TEXT.contextLead, ...pieces].join("\n\n");
}
