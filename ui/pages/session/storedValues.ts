/**
 * The session page's own view settings in the main window's local storage: pane sizes as
 * decimal text and the collapse flag as "1"/"0". Storage failures never reach the page: a failed
 * read gives the default, a failed write leaves the new value in effect for this page only.
 */

export interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export const SPLIT_KEY = "ui:session-split";
export const NOTES_KEY = "ui:session-notes";
export const COLLAPSED_KEY = "ui:session-transcript-collapsed";

export const SPLIT = { key: SPLIT_KEY, fallback: 60, min: 22, max: 78 } as const;
export const NOTES = { key: NOTES_KEY, fallback: 26, min: 12, max: 70 } as const;

function read(storage: StorageLike | null, key: string): string | null {
  try {
    return storage ? storage.getItem(key) : null;
  } catch {
    return null;
  }
}

function write(storage: StorageLike | null, key: string, value: string): void {
  try {
    storage?.setItem(key, value);
  } catch {
    // The value stays in effect on this page; the next visit starts from the old one.
  }
}

/** A stored number, or the fallback when it is absent, not a number, not finite or not positive. */
export function parseStoredNumber(text: string | null, fallback: number): number {
  if (text === null || text.trim() === "") return fallback;
  const value = Number(text);
  return Number.isFinite(value) && value > 0 ? value : fallback;
}

/** "1" is on, any other stored text off, nothing stored the fallback. */
export function parseStoredFlag(text: string | null, fallback: boolean): boolean {
  return text === null ? fallback : text === "1";
}

export function readNumber(storage: StorageLike | null, key: string, fallback: number): number {
  return parseStoredNumber(read(storage, key), fallback);
}

export function readFlag(storage: StorageLike | null, key: string, fallback: boolean): boolean {
  return parseStoredFlag(read(storage, key), fallback);
}

export function writeNumber(storage: StorageLike | null, key: string, value: number): void {
  write(storage, key, String(value));
}

export function writeFlag(storage: StorageLike | null, key: string, value: boolean): void {
  write(storage, key, value ? "1" : "0");
}

/** The page's storage, or null where reaching it already throws. */
export function pageStorage(): StorageLike | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

const clamp = (v: number, min: number, max: number) => Math.min(max, Math.max(min, v));

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** The transcript width in % for a pointer at `x`, or null while the area has no width. */
export function splitFromPointer(area: Box, x: number): number | null {
  if (!(area.width >= 1)) return null;
  return clamp(((x - area.left) / area.width) * 100, SPLIT.min, SPLIT.max);
}

/** The notes height in % of the right column for a pointer at `y`, or null while it has no height. */
export function notesFromPointer(column: Box, y: number): number | null {
  if (!(column.height >= 1)) return null;
  return clamp(((column.top + column.height - y) / column.height) * 100, NOTES.min, NOTES.max);
}
