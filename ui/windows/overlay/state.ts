/**
 * The overlay's own bookkeeping, free of React: what each session event does to its lists,
 * the font scale and its stored form, the screenshot limits.
 */
import type { SuggestionItem, TranscriptEntry } from "../../session/records";

export const TRANSCRIPT_KEEP = 40;
export const TRANSCRIPT_SHOWN = 8;
export const MAX_SNIPS = 4;

export const FONT_SCALE_KEY = "overlay:font-scale";
export const FONT_SCALE_MIN = 0.8;
export const FONT_SCALE_MAX = 1.6;
export const FONT_SCALE_STEP = 0.1;

export const EXPANDED_SIZE = { width: 440, height: 640 } as const;
export const COLLAPSED_HEIGHT = 42;

export function appendTranscript(list: readonly TranscriptEntry[], entry: TranscriptEntry | null): TranscriptEntry[] {
  if (entry == null) return [];
  return [...list, entry].slice(-TRANSCRIPT_KEEP);
}

export function remapVoices(list: readonly TranscriptEntry[], from: unknown, to: unknown): TranscriptEntry[] {
  if (typeof to !== "number") return list as TranscriptEntry[];
  let changed = false;
  const next = list.map((e) => {
    if (e.voice !== from) return e;
    changed = true;
    return { ...e, voice: to };
  });
  return changed ? next : (list as TranscriptEntry[]);
}

export interface SuggestionState {
  items: SuggestionItem[];
  generating: boolean;
  auto: boolean;
}

/** The streamed `log` when present, else the finished `items`. */
export function readSuggestionState(payload: unknown): SuggestionState {
  const p = (payload && typeof payload === "object" ? payload : {}) as Record<string, unknown>;
  const items = Array.isArray(p.log) ? p.log : Array.isArray(p.items) ? p.items : [];
  return { items: items as SuggestionItem[], generating: Boolean(p.generating), auto: Boolean(p.auto) };
}

export function snipCount(payload: unknown): number {
  return typeof payload === "number" && Number.isFinite(payload) ? payload : 0;
}

export function snipLabel(count: number): string {
  return count === 1 ? "Скриншот прикреплён" : `Скриншоты: ${count}/${MAX_SNIPS}`;
}

const inRange = (v: number) => Number.isFinite(v) && v >= FONT_SCALE_MIN && v <= FONT_SCALE_MAX;

export function parseFontScale(stored: string | null | undefined): number {
  if (stored == null || stored.trim() === "") return 1;
  const value = Number(stored);
  return inRange(value) ? value : 1;
}

/** One step up or down, kept within the range and free of binary fractions (1.2000000000000002). */
export function stepFontScale(scale: number, direction: 1 | -1): number {
  const next = Math.round((scale + direction * FONT_SCALE_STEP) * 100) / 100;
  return Math.min(FONT_SCALE_MAX, Math.max(FONT_SCALE_MIN, next));
}

export function rootFontSize(scale: number): string {
  return `${Math.round(scale * 100)}%`;
}

export function readStoredFontScale(storage: Pick<Storage, "getItem"> | null): number {
  try {
    return parseFontScale(storage?.getItem(FONT_SCALE_KEY));
  } catch {
    return 1;
  }
}

export function storeFontScale(storage: Pick<Storage, "setItem"> | null, scale: number): void {
  try {
    storage?.setItem(FONT_SCALE_KEY, String(scale));
  } catch {
    // A full or disabled storage only loses the preference.
  }
}

/** The label of a transcript line's speaker; null for hint markers. */
export function speakerLabel(entry: TranscriptEntry, names: Readonly<Record<string, string>>): string {
  if (entry.speaker === "coach") return "Вы:";
  if (entry.voice == null) return "Собеседник:";
  const name = names[String(entry.voice)];
  return `${name && name.trim() ? name : `Спикер ${entry.voice}`}:`;
}

export function modelText(label: string): string {
  return label === "Auto" ? "авто" : label;
}

/** Whether the distance from the bottom still counts as following the newest line. */
export function nearBottom(scrollHeight: number, scrollTop: number, clientHeight: number): boolean {
  return scrollHeight - scrollTop - clientHeight < 80;
}

/** The painted pointer replaces the system one only while the panel is hidden from capture and takes clicks. */
export function hidesSystemPointer(contentProtection: boolean, clickThrough: boolean): boolean {
  return contentProtection && !clickThrough;
}
