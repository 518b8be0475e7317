/**
 * The notes list as the notes page edits it: loading and saving through the notes storage
 * (announcing "notes:changed" to the other windows), the editing rules, and the delayed save.
 */
import { secondaryApi } from "../../bridge/commands";
import { emitEvent, onEvent } from "../../bridge/events";
import { isInShell } from "../../bridge/ipc";
import { LOCAL_NOTES_KEY, readLocalList, writeLocalJson } from "../../bridge/localStore";
import type { StoredNote, StoredNotePage } from "../../bridge/types";
import { newId } from "../../kit/id";

export const NOTES_CHANGED = "notes:changed";

export function newNotePage(title = "Страница"): StoredNotePage {
  return { id: newId(), title, body: "" };
}

export function newNote(title = "Новая заметка", now = Date.now()): StoredNote {
  return { id: newId(), title, pages: [newNotePage("Страница 1")], updatedAt: now };
}

export async function loadNotes(): Promise<StoredNote[]> {
  if (!isInShell()) return readLocalList<StoredNote>(LOCAL_NOTES_KEY);
  const list = await secondaryApi.loadNotes();
  return list.map((n) => (Array.isArray(n.pages) && n.pages.length > 0 ? n : { ...n, pages: [newNotePage("Страница 1")] }));
}

export async function saveNotes(list: StoredNote[]): Promise<void> {
  if (!isInShell()) {
    writeLocalJson(LOCAL_NOTES_KEY, list);
    return;
  }
  await secondaryApi.saveNotes(list);
  await emitEvent(NOTES_CHANGED);
}

export function onNotesChanged(callback: () => void): Promise<() => void> {
  return onEvent(NOTES_CHANGED, () => callback());
}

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

export interface Timers {
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

/**
 * The page's saves: a delayed one writes the latest list 600 ms after the last edit, an
 * immediate one cancels it and writes at once. A failure is reported; the list stays.
 */
export function createNotesSaver(
  write: (list: StoredNote[]) => Promise<void>,
  onResult: (error: unknown | null) => void,
  timers: Timers = { setTimeout: (f, ms) => setTimeout(f, ms), clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) },
  delayMs = 600,
) {
  let latest: StoredNote[] = [];
  let timer: unknown = null;

  async function run(list: StoredNote[]) {
    try {
      await write(list);
      onResult(null);
    } catch (error) {
      onResult(error);
    }
  }

  return {
    latest: () => latest,
    setLatest(list: StoredNote[]) {
      latest = list;
    },
    pending: () => timer !== null,
    delayed(list: StoredNote[]) {
      latest = list;
      if (timer !== null) timers.clearTimeout(timer);
      timer = timers.setTimeout(() => {
        timer = null;
        void run(latest);
      }, delayMs);
    },
    immediate(list: StoredNote[]): Promise<void> {
      latest = list;
      if (timer !== null) timers.clearTimeout(timer);
      timer = null;
      return run(list);
    },
    /** Writes the latest list again (the retry after a failure). */
    retry(): Promise<void> {
      return this.immediate(latest);
    },
  };
}
