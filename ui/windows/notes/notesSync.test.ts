import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mergeNotes, type StoredNote } from "./notes";
import { NotesSync, type Exclusive, type NotesStorePort } from "./notesSync";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const note = (id: string, body = ""): StoredNote => ({ id, title: id, pages: [{ id: `${id}p`, title: "Страница 1", body }], updatedAt: 1 });
const bodies = (list: StoredNote[]) => Object.fromEntries(list.map((n) => [n.id, n.pages[0].body]));
const edit = (list: StoredNote[], id: string, body: string) =>
  list.map((n) => (n.id === id ? { ...n, pages: [{ ...n.pages[0], body }] } : n));

/** The native notes store shared by every window, with its "notes:changed" broadcast. */
class SharedStore {
  notes: StoredNote[];
  saves: StoredNote[][] = [];
  listeners: (() => void)[] = [];
  failSave: string | null = null;
  failLoad = false;
  constructor(notes: StoredNote[]) {
    this.notes = notes;
  }
  port(): NotesStorePort {
    return {
      load: async () => {
        if (this.failLoad) throw "не удалось прочитать заметки: нет доступа";
        return structuredClone(this.notes);
      },
      save: async (notes) => {
        if (this.failSave) throw this.failSave;
        this.notes = structuredClone(notes);
        this.saves.push(this.notes);
        this.listeners.forEach((l) => l());
      },
    };
  }
}

function openWindow(store: SharedStore, delayMs = 800) {
  const shown: StoredNote[][] = [];
  const sync = new NotesSync(store.port(), (list) => shown.push(list), delayMs);
  store.listeners.push(() => sync.changedElsewhere());
  return { sync, shown, last: () => shown[shown.length - 1] };
}

describe("delayed save", () => {
  it("saves once, 800 ms after the last keystroke, the latest text", async () => {
    const store = new SharedStore([note("a")]);
    const w = openWindow(store);
    await w.sync.load();
    for (const text of ["h", "he", "hel", "hell", "hello"]) {
      w.sync.schedule(edit(w.sync.list, "a", text));
      await vi.advanceTimersByTimeAsync(500);
    }
    expect(store.saves).toHaveLength(0);
    expect(bodies(w.last())).toEqual({ a: "hello" });
    await vi.advanceTimersByTimeAsync(299);
    expect(store.saves).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(store.saves.map(bodies)).toEqual([{ a: "hello" }]);
  });

  it("sends a pending edit at once when the page goes away", async () => {
    const store = new SharedStore([note("a")]);
    const saved: StoredNote[][] = [];
    const port = store.port();
    const sync = new NotesSync({ load: port.load, save: (n) => (saved.push(n), port.save(n)) }, () => {}, 800);
    await sync.load();
    sync.schedule(edit(sync.list, "a", "last words"));
    void sync.flush();
    // Sent before any timer or promise ran: an unloading page may not get another turn.
    expect(saved.map(bodies)).toEqual([{ a: "last words" }]);
    await vi.runAllTimersAsync();
    expect(saved).toHaveLength(1);
  });

  it("flushes nothing when nothing is pending", async () => {
    const store = new SharedStore([note("a")]);
    const w = openWindow(store);
    await w.sync.load();
    await w.sync.flush();
    expect(store.saves).toHaveLength(0);
  });

  it("keeps a refused edit on screen and saves it with the next edit", async () => {
    const store = new SharedStore([note("a")]);
    const w = openWindow(store);
    await w.sync.load();
    store.failSave = "текст страницы слишком длинный";
    w.sync.schedule(edit(w.sync.list, "a", "too long"));
    await vi.advanceTimersByTimeAsync(800);
    expect(store.notes).toEqual([note("a")]);
    expect(bodies(w.sync.list)).toEqual({ a: "too long" });
    store.failSave = null;
    w.sync.schedule(edit(w.sync.list, "a", "shorter"));
    await vi.advanceTimersByTimeAsync(800);
    expect(bodies(store.notes)).toEqual({ a: "shorter" });
  });

  it("leaves the list as it was when a load fails", async () => {
    const store = new SharedStore([note("a", "x")]);
    const w = openWindow(store);
    await w.sync.load();
    store.failLoad = true;
    expect(await w.sync.load()).toBe(false);
    expect(bodies(w.sync.list)).toEqual({ a: "x" });
  });
});

describe("announcements from other windows", () => {
  it("reload the list when no edit is pending", async () => {
    const store = new SharedStore([note("a")]);
    const w = openWindow(store);
    await w.sync.load();
    store.notes = [note("a", "from the page")];
    w.sync.changedElsewhere();
    await vi.runAllTimersAsync();
    expect(bodies(w.last())).toEqual({ a: "from the page" });
  });

  it("are ignored on screen while an edit is pending, which then wins", async () => {
    const store = new SharedStore([note("a")]);
    const w = openWindow(store);
    await w.sync.load();
    w.sync.schedule(edit(w.sync.list, "a", "mine"));
    const shownBefore = w.shown.length;
    store.notes = [note("a", "theirs")];
    w.sync.changedElsewhere();
    await vi.advanceTimersByTimeAsync(100);
    expect(w.shown).toHaveLength(shownBefore);
    await vi.advanceTimersByTimeAsync(700);
    expect(bodies(store.notes)).toEqual({ a: "mine" });
  });
});

describe("two windows editing different notes", () => {
  it("a pending edit in one window does not undo the other's saved edit", async () => {
    const store = new SharedStore([note("a"), note("b")]);
    const left = openWindow(store, 800);
    const right = openWindow(store, 600);
    await left.sync.load();
    await right.sync.load();

    left.sync.schedule(edit(left.sync.list, "a", "left typed"));
    right.sync.schedule(edit(right.sync.list, "b", "right typed"));
    await vi.advanceTimersByTimeAsync(600);
    expect(bodies(store.notes)).toEqual({ a: "", b: "right typed" });
    await vi.advanceTimersByTimeAsync(200);
    await vi.runAllTimersAsync();

    expect(bodies(store.notes)).toEqual({ a: "left typed", b: "right typed" });
    expect(bodies(left.last())).toEqual({ a: "left typed", b: "right typed" });
    expect(bodies(right.last())).toEqual({ a: "left typed", b: "right typed" });
  });

  it("a flush on unload keeps the other window's edit it heard about", async () => {
    const store = new SharedStore([note("a"), note("b")]);
    const left = openWindow(store);
    const right = openWindow(store);
    await left.sync.load();
    await right.sync.load();
    left.sync.schedule(edit(left.sync.list, "a", "left"));
    await right.sync.saveNow(edit(right.sync.list, "b", "right"));
    await vi.advanceTimersByTimeAsync(10);
    await left.sync.flush();
    expect(bodies(store.notes)).toEqual({ a: "left", b: "right" });
  });

  it("typing during a write is kept on top of the merged list", async () => {
    const store = new SharedStore([note("a"), note("b")]);
    const port = store.port();
    let release: () => void = () => {};
    const slowSave: NotesStorePort = {
      load: port.load,
      save: (n) => new Promise<void>((resolve) => (release = () => void port.save(n).then(resolve))),
    };
    const shown: StoredNote[][] = [];
    const sync = new NotesSync(slowSave, (l) => shown.push(l), 800);
    await sync.load();
    store.notes = [note("a"), note("b", "other window")];
    sync.schedule(edit(sync.list, "a", "one"));
    await vi.advanceTimersByTimeAsync(800);
    sync.schedule(edit(sync.list, "a", "one two"));
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(bodies(sync.list)).toEqual({ a: "one two", b: "other window" });
    await vi.advanceTimersByTimeAsync(800);
    release();
    await vi.runAllTimersAsync();
    expect(bodies(store.notes)).toEqual({ a: "one two", b: "other window" });
  });
});

describe("two windows writing at the same moment", () => {
  /** One lock for every window, as the pages' Web Locks are. */
  function sharedLock(): Exclusive {
    let chain: Promise<unknown> = Promise.resolve();
    return (task) => {
      const run = chain.then(task);
      chain = run.catch(() => {});
      return run;
    };
  }

  /** The store answering after `ms` each way, as a busy native side does. */
  function slowPort(store: SharedStore, ms: number): NotesStorePort {
    const port = store.port();
    const later = <T>(f: () => Promise<T>) => new Promise<T>((resolve, reject) => setTimeout(() => f().then(resolve, reject), ms));
    return { load: () => later(port.load), save: (n) => later(() => port.save(n)) };
  }

  it.each([
    // Without the lock, both read before either saved, and the second save carried the first
    // window's note as it was read: the first window's edit was gone.
    ["with one lock for both", true, { a: "left typed", b: "right typed" }],
    ["each on its own (the fault)", false, { a: "", b: "right typed" }],
  ])("keeps both edits %s", async (_, locked, expected) => {
    const store = new SharedStore([note("a"), note("b")]);
    const lock = sharedLock();
    const open = () => {
      const exclusive: Exclusive = locked ? lock : (task) => task();
      const sync = new NotesSync(slowPort(store, 50), () => {}, 800, undefined, exclusive);
      return sync;
    };
    const left = open();
    const right = open();
    await Promise.all([left.load(), right.load(), vi.advanceTimersByTimeAsync(50)]);

    left.schedule(edit(left.list, "a", "left typed"));
    right.schedule(edit(right.list, "b", "right typed"));
    await vi.runAllTimersAsync();

    expect(bodies(store.notes)).toEqual(expected);
  });
});

it("merging is what the window writes, not a copy of its whole list", () => {
  // The fault this guards: the window's stale copy of "b" replacing the stored edit.
  const base = [note("a"), note("b")];
  expect(bodies(mergeNotes(base, edit(base, "a", "x"), edit(base, "b", "y")))).toEqual({ a: "x", b: "y" });
});
