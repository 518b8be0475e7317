/**
 * The editing rules of the notes page. Loading, saving (with its "notes:changed" announcement)
 * and new records are the notes window's own, so both windows store notes one way.
 */
import type { StoredNote, StoredNotePage } from "../../bridge/types";
import { newNotePage } from "../../windows/notes/notes";

export { loadNotes, newNote, newNotePage, NOTES_CHANGED, onNotesChanged, saveNotes } from "../../windows/notes/notes";

/** Moves the item `fromId` to the index `toId` had; unchanged when either is missing or they are one. */
export function moveById<T extends { id: string }>(list: readonly T[], fromId: string, toId: string): T[] {
  const from = list.findIndex((x) => x.id === fromId);
  const to = list.findIndex((x) => x.id === toId);
  if (from < 0 || to < 0 || from === to) return [...list];
  const next = [...list];
  const [item] = next.splice(from, 1);
  next.splice(to, 0, item);
  return next;
}

/** Replaces one note; `touch` also sets its updatedAt (edits through the editor). */
export function updateNote(
  list: readonly StoredNote[],
  id: string,
  change: (n: StoredNote) => StoredNote,
  touch: number | null,
): StoredNote[] {
  return list.map((n) => {
    if (n.id !== id) return n;
    const changed = change(n);
    return touch === null ? changed : { ...changed, updatedAt: touch };
  });
}

export function addPage(note: StoredNote): { note: StoredNote; page: StoredNotePage } {
  const page = newNotePage(`Страница ${note.pages.length + 1}`);
  return { note: { ...note, pages: [...note.pages, page] }, page };
}

/** A note keeps at least one page. */
export function removePage(note: StoredNote, pageId: string): StoredNote {
  if (note.pages.length <= 1) return note;
  return { ...note, pages: note.pages.filter((p) => p.id !== pageId) };
}

export const NOTES_SAVE_FAILED = "Не удалось сохранить заметки";

/** Edits are written once typing pauses this long. */
export const NOTES_SAVE_DELAY_MS = 600;
