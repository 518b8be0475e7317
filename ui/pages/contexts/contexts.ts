/** Call-context presets: contexts.json through the store plugin, and the editing rules. */
import { isInShell } from "../../bridge/ipc";
import { LOCAL_CONTEXTS_KEY, readLocalList, writeLocalJson } from "../../bridge/localStore";
import { storePlugin, type StoreRid } from "../../bridge/store";

export interface ContextPreset {
  id: string;
  title: string;
  body: string;
  updatedAt: number;
}

// The editor's placeholders, shared by the contexts page and the session page's context dialog.
export const TITLE_PLACEHOLDER = "напр. Frontend Junior · алгоритмы + вёрстка";
export const BODY_PLACEHOLDER =
  "Чем занимаемся на этом созвоне, что проверяем, на чём заострить внимание…\n\n" +
  "Например: мок-собес на Junior Frontend. Проверить основы JS (замыкания, event loop), вёрстку по макету, умение рассуждать вслух. Копать в глубину при поверхностных ответах.";

const FILE = "contexts.json";
const KEY = "contexts";

let openStore: Promise<StoreRid> | null = null;

/** Opened once per page; a failed open is tried again by the next call. */
function contextsStore(): Promise<StoreRid> {
  openStore ??= storePlugin.load(FILE, { autoSave: true, defaults: {} }).catch((error) => {
    openStore = null;
    throw error;
  });
  return openStore;
}

export function resetContextsStoreForTests(): void {
  openStore = null;
}

export async function loadContexts(): Promise<ContextPreset[]> {
  if (!isInShell()) return readLocalList<ContextPreset>(LOCAL_CONTEXTS_KEY);
  const rid = await contextsStore();
  const [value] = await storePlugin.get<ContextPreset[]>(rid, KEY);
  return Array.isArray(value) ? value : [];
}

export async function saveContexts(list: ContextPreset[]): Promise<void> {
  if (!isInShell()) {
    writeLocalJson(LOCAL_CONTEXTS_KEY, list);
    return;
  }
  const rid = await contextsStore();
  await storePlugin.set(rid, KEY, list);
  await storePlugin.save(rid);
}

/** Newest first; equal times keep their stored order. */
export function sortContexts(list: readonly ContextPreset[]): ContextPreset[] {
  return [...list].sort((a, b) => b.updatedAt - a.updatedAt);
}

export const TITLE_FROM_BODY_LENGTH = 48;

/** The title a save stores: the typed one, else the body's first line cut to 48 characters. */
export function effectiveTitle(title: string, body: string): string {
  const typed = title.trim();
  if (typed) return typed;
  const trimmed = body.trim();
  const firstLine = trimmed.split("\n")[0];
  return [...firstLine].slice(0, TITLE_FROM_BODY_LENGTH).join("");
}

/** The body as one line: every run of white space one blank, cut to `length` characters. */
export function previewText(body: string, length: number): string {
  return [...body.replace(/\s+/g, " ")].slice(0, length).join("");
}

export interface SaveOutcome {
  list: ContextPreset[];
  selectedId: string;
  title: string;
}

/** Applies a save of the editor to the list; null when the body is blank (nothing to save). */
export function applySave(
  list: readonly ContextPreset[],
  selectedId: string | null,
  title: string,
  body: string,
  now: number,
  makeId: () => string,
): SaveOutcome | null {
  const trimmed = body.trim();
  if (!trimmed) return null;
  const effective = effectiveTitle(title, trimmed);
  if (selectedId && list.some((c) => c.id === selectedId)) {
    return {
      list: list.map((c) => (c.id === selectedId ? { ...c, title: effective, body: trimmed, updatedAt: now } : c)),
      selectedId,
      title: effective,
    };
  }
  const id = makeId();
  return { list: [...list, { id, title: effective, body: trimmed, updatedAt: now }], selectedId: id, title: effective };
}

export const CONTEXTS_SAVE_FAILED = "Не удалось сохранить контексты";
