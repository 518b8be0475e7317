/**
 * Notes records shared by the notes window and the control panel's notes page: creation,
 * loading, saving with its change announcement, and the three-way merge that keeps one
 * window's save from undoing another window's edit of a different note.
 */
import { secondaryApi } from "../../bridge/commands";
import { emitEvent, onEvent } from "../../bridge/events";
import { isInShell } from "../../bridge/ipc";
import { LOCAL_NOTES_KEY, readLocalList, writeLocalJson } from "../../bridge/localStore";
import type { StoredNote, StoredNotePage } from "../../bridge/types";
import { newId } from "../../kit/id";

export type { StoredNote, StoredNotePage };

export const NOTES_CHANGED = "notes:changed";

export function newNotePage(title = "Страница"): StoredNotePage {
  return { id: newId(), title, body: "" };
}

export function newNote(title = "Новая заметка", now: number = Date.now()): StoredNote {
  return { id: newId(), title, pages: [newNotePage("Страница 1")], updatedAt: now };
}

/** Every note has at least one page on screen, even one stored without any. */
export function withPages(notes: readonly StoredNote[]): StoredNote[] {
  return notes.map((n) => (Array.isArray(n.pages) && n.pages.length > 0 ? n : { ...n, pages: [newNotePage("Страница 1")] }));
}

export async function loadNotes(): Promise<StoredNote[]> {
  if (!isInShell()) return readLocalList<StoredNote>(LOCAL_NOTES_KEY);
  return withPages(await secondaryApi.loadNotes());
}

export async function saveNotes(notes: StoredNote[]): Promise<void> {
  if (!isInShell()) {
    writeLocalJson(LOCAL_NOTES_KEY, notes);
    return;
  }
  await secondaryApi.saveNotes(notes);
  await emitEvent(NOTES_CHANGED);
}

export function onNotesChanged(callback: () => void): Promise<() => void> {
  return onEvent(NOTES_CHANGED, () => callback());
}

const same = (a: StoredNote | undefined, b: StoredNote | undefined) => JSON.stringify(a) === JSON.stringify(b);

function idsIn(list: readonly StoredNote[], keep: Set<string>): string[] {
  return list.map((n) => n.id).filter((id) => keep.has(id));
}

/**
 * Three-way merge by note id. `base` is the list this window last read or wrote, `mine` its
 * current list, `theirs` the list just read from the store. A note this window added, changed
 * or deleted since `base` takes this window's version; every other note takes the stored one,
 * so another window's edits, additions and deletions survive. The order is this window's when
 * it reordered or added notes, else the stored one; notes only the other side knows keep their
 * place after the note they followed there.
 */
export function mergeNotes(base: readonly StoredNote[], mine: readonly StoredNote[], theirs: readonly StoredNote[]): StoredNote[] {
  const baseById = new Map(base.map((n) => [n.id, n]));
  const mineById = new Map(mine.map((n) => [n.id, n]));
  const theirsById = new Map(theirs.map((n) => [n.id, n]));

  const chosen = new Map<string, StoredNote>();
  for (const id of new Set([...mineById.keys(), ...theirsById.keys(), ...baseById.keys()])) {
    const m = mineById.get(id);
    const b = baseById.get(id);
    if (m && (!b || !same(m, b))) chosen.set(id, m);
    else if (b && !m) continue;
    else {
      const t = theirsById.get(id);
      if (t) chosen.set(id, t);
    }
  }

  const shared = new Set(base.map((n) => n.id).filter((id) => mineById.has(id)));
  const reordered = idsIn(mine, shared).join("\n") !== idsIn(base, shared).join("\n");
  const added = mine.some((n) => !baseById.has(n.id));
  const [primary, secondary] = reordered || added ? [mine, theirs] : [theirs, mine];

  const order = primary.map((n) => n.id).filter((id) => chosen.has(id));
  const placed = new Set(order);
  let previous: string | null = null;
  for (const n of secondary) {
    if (chosen.has(n.id) && !placed.has(n.id)) {
      const at = previous === null ? 0 : order.indexOf(previous) + 1;
      order.splice(at, 0, n.id);
      placed.add(n.id);
    }
    if (placed.has(n.id)) previous = n.id;
  }
  return order.map((id) => chosen.get(id)!);
}
