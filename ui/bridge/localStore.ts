/**
 * Outside the application (a page opened in a plain browser) settings, notes and call
 * contexts live in the browser's local storage, each value as JSON text. A missing or
 * unreadable item reads as absent; failed writes are ignored.
 */

export const LOCAL_NOTES_KEY = "notes";
export const LOCAL_CONTEXTS_KEY = "contexts";

export function localSettingKey(key: string): string {
  return `settings:${key}`;
}

export type LocalRead<T> = { found: true; value: T } | { found: false };

export function readLocalJson<T = unknown>(key: string): LocalRead<T> {
  try {
    const text = window.localStorage.getItem(key);
    if (text === null) return { found: false };
    return { found: true, value: JSON.parse(text) as T };
  } catch {
    return { found: false };
  }
}

export function writeLocalJson(key: string, value: unknown): void {
  try {
    window.localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // Quota or privacy mode: the preview simply does not persist.
  }
}

/** A JSON array kept under `key`; anything else reads as an empty list. */
export function readLocalList<T>(key: string): T[] {
  const read = readLocalJson<unknown>(key);
  return read.found && Array.isArray(read.value) ? (read.value as T[]) : [];
}
