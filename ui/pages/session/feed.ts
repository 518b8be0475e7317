/**
 * What the session page works out from the session values before drawing: the feed of hint
 * batches and answers, the context chip, the saved banner's file name, the spend and segment
 * lines and the start warnings. No framework here; the page only renders the results.
 */
import type { AssistantAnswer, SuggestionItem } from "../../session/records";
import type { AutoSuggestUsage, SessionDiag } from "../../session/engine";
import type { Settings } from "../../assistant/settings";
import { TEXT } from "./texts";

export type FeedEntry =
  | { kind: "batch"; key: string; at: string; atMs: number; items: SuggestionItem[] }
  | { kind: "answer"; key: string; at: string; atMs: number; answer: AssistantAnswer };

/** Hint batches (grouped by batch, else by time) and answers, newest first; stable at equal times. */
export function buildFeed(suggestionsLog: readonly SuggestionItem[], answers: readonly AssistantAnswer[]): FeedEntry[] {
  const groups = new Map<string, SuggestionItem[]>();
  for (const item of suggestionsLog) {
    const group = item.batch || item.at;
    const list = groups.get(group);
    if (list) list.push(item);
    else groups.set(group, [item]);
  }
  const entries: FeedEntry[] = [];
  for (const [group, items] of groups) {
    entries.push({ kind: "batch", key: `b-${group}`, at: items[0].at, atMs: items[0].atMs || 0, items });
  }
  for (const answer of answers) {
    entries.push({ kind: "answer", key: `a-${answer.id}`, at: answer.at, atMs: answer.atMs || 0, answer });
  }
  // Array.prototype.sort is stable: batches, pushed first, stay ahead of answers at equal times.
  return entries.sort((a, b) => b.atMs - a.atMs);
}

/** The key of the batch that gets "Подробнее": the first batch of the sorted feed. */
export function newestBatchKey(feed: readonly FeedEntry[]): string | null {
  return feed.find((e) => e.kind === "batch")?.key ?? null;
}

const oneLine = (text: string) => text.replace(/\s+/g, " ");

/** The context chip's text: the context on one line, its first 40 characters. */
export function contextChipText(callContext: string): string {
  const line = oneLine(callContext).trim();
  return line ? [...line].slice(0, 40).join("") : TEXT.noContext;
}

/** The last path component, whichever separator the path uses. */
export function fileNameOf(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] || path;
}

export const rub = (value: number) => `${(Number.isFinite(value) ? value : 0).toFixed(2)} ₽`;

/** Share of prompt tokens served from the cache, in whole per cent. */
export function cacheShare(usage: AutoSuggestUsage): number {
  if (!(usage.promptTokens > 0)) return 0;
  return Math.min(100, Math.round((usage.cachedTokens / usage.promptTokens) * 100));
}

const ruNumber = new Intl.NumberFormat("ru-RU", { maximumFractionDigits: 0 });

/** The automatic hints' spend, and its tooltip; null while nothing was asked. */
export function autoSpend(usage: AutoSuggestUsage, budgetRub: number): { text: string; tooltip: string } | null {
  if (!(usage.requests > 0)) return null;
  let text = rub(usage.costRub);
  text += budgetRub === 0 ? " · без лимита" : `/${budgetRub.toFixed(0)} ₽`;
  const share = cacheShare(usage);
  if (share > 0) text += ` · кэш ${share}%`;
  return { text, tooltip: `${usage.requests} автозапросов · ${ruNumber.format(usage.cachedTokens)} токенов из кэша` };
}

export function engineLabel(engine: Settings["transcriptionEngine"] | string): string {
  if (engine === "local") return "Локальный";
  if (engine === "stt") return "Облако";
  return "Web Speech";
}

export function segmentsText(diag: Pick<SessionDiag, "sent" | "done" | "empty" | "errors">): string {
  let text = `Сегменты: отправлено ${diag.sent} · распознано ${diag.done}`;
  if (diag.empty > 0) text += ` · пусто ${diag.empty}`;
  if (diag.errors > 0) text += ` · ошибок ${diag.errors}`;
  return text;
}

export interface WarningInputs {
  running: boolean;
  /** null until the platform information has arrived. */
  isMacOs: boolean | null;
  screenRecordingGranted: boolean | null;
  zenroApiKey: string;
  kabinetConnected: boolean;
  kabinetZenroConnected: boolean;
}

/** The warnings the context dialog shows before a start; none while a session runs. */
export function startWarnings(w: WarningInputs): string[] {
  if (w.running) return [];
  const out: string[] = [];
  if (w.isMacOs === true && w.screenRecordingGranted !== true) out.push(TEXT.warnScreenRecording);
  if (w.zenroApiKey.trim() === "" && !(w.kabinetConnected && w.kabinetZenroConnected)) out.push(TEXT.warnNoKey);
  return out;
}
