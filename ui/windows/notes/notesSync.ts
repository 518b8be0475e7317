/**
 * The notes list of one window and its way to the store: edits show at once, a delayed save
 * writes the latest list, a pending save is flushed when the page goes away, and every write
 * is merged onto the store's current list, so concurrent edits of other notes in other windows
 * are kept instead of being overwritten by this window's whole list; one window's read, merge and
 * save never interleave another's.
 */
import { mergeNotes, type StoredNote } from "./notes";

export interface NotesStorePort {
  load(): Promise<StoredNote[]>;
  save(notes: StoredNote[]): Promise<void>;
}

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

/** Runs a task while no other window runs one under the same lock. */
export type Exclusive = <T>(task: () => Promise<T>) => Promise<T>;

/** The name every window's notes writes are serialised under. */
export const NOTES_LOCK = "vantorel.notes.write";

/**
 * A lock held across the application's windows: all of its pages share one origin, and so its
 * Web Locks. An engine without them runs the task as it is.
 */
export function windowsLock(name: string): Exclusive {
  return (task) => {
    const locks = typeof navigator === "undefined" ? undefined : navigator.locks;
    if (!locks) return task();
    // The lock's promise settles as the task's own does.
    const held: Promise<unknown> = locks.request(name, task);
    return held as ReturnType<typeof task>;
  };
}

const realTimers: Timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
};

export class NotesSync {
  /** The list this window's edits started from: last read and shown, or last written. */
  private base: StoredNote[] = [];
  /** The newest list known to be in the store. */
  private stored: StoredNote[] = [];
  private latest: StoredNote[] = [];
  private timer: unknown = null;
  private chain: Promise<unknown> = Promise.resolve();

  constructor(
    private readonly store: NotesStorePort,
    private readonly onList: (notes: StoredNote[]) => void,
    private readonly delayMs: number,
    private readonly timers: Timers = realTimers,
    // A write reads the store, merges and saves: another window's write between that read and
    // save would be lost, so the three run under one lock for all windows.
    private readonly exclusive: Exclusive = windowsLock(NOTES_LOCK),
  ) {}

  get list(): StoredNote[] {
    return this.latest;
  }

  /** True while an edit waits for its delayed save. */
  get pending(): boolean {
    return this.timer !== null;
  }

  /** Reads the store and shows it, with any edit made meanwhile kept. A failed read changes nothing. */
  load(): Promise<boolean> {
    return this.queue(async () => {
      let fresh: StoredNote[];
      try {
        fresh = await this.store.load();
      } catch {
        return false;
      }
      this.stored = fresh;
      this.latest = mergeNotes(this.base, this.latest, fresh);
      this.base = fresh;
      this.onList(this.latest);
      return true;
    });
  }

  /**
   * Another window saved. With an edit of ours waiting the screen is left alone (that edit is
   * about to be written); the store's list is still read so that a flush merges onto it.
   */
  changedElsewhere(): void {
    if (!this.pending) {
      void this.load();
      return;
    }
    void this.queue(async () => {
      try {
        this.stored = await this.store.load();
      } catch {
        // The next write reads again.
      }
    });
  }

  /** Shows the edited list and saves it once the edits pause for the delay. */
  schedule(notes: StoredNote[]): void {
    this.latest = notes;
    this.onList(notes);
    this.cancelTimer();
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      this.write().catch(() => {});
    }, this.delayMs);
  }

  /** Shows the list and saves it now. */
  saveNow(notes: StoredNote[]): Promise<void> {
    this.latest = notes;
    this.onList(notes);
    this.cancelTimer();
    return this.write();
  }

  /**
   * Writes a waiting edit at once, for a page that is going away: the save is sent before this
   * returns (no read first, which an unloading page might not live to see answered), merged onto
   * the newest stored list this window knows.
   */
  flush(): Promise<void> {
    if (!this.pending) return Promise.resolve();
    this.cancelTimer();
    const merged = mergeNotes(this.base, this.latest, this.stored);
    const saving = this.store.save(merged);
    return saving.then(() => this.settle(this.latest, merged));
  }

  private cancelTimer(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
  }

  /** One read or write at a time, so that a write never interleaves another's read and save. */
  private queue<T>(task: () => Promise<T>): Promise<T> {
    const result = this.chain.then(task);
    this.chain = result.catch(() => {});
    return result;
  }

  private write(): Promise<void> {
    return this.queue(() =>
      this.exclusive(async () => {
        const mine = this.latest;
        try {
          this.stored = await this.store.load();
        } catch {
          // Merge onto the newest list known.
        }
        const merged = mergeNotes(this.base, mine, this.stored);
        await this.store.save(merged);
        this.settle(mine, merged);
      }),
    );
  }

  /** After a write of `mine` as `merged`: edits typed meanwhile stay on top of the merged list. */
  private settle(mine: StoredNote[], merged: StoredNote[]): void {
    this.latest = this.latest === mine ? merged : mergeNotes(mine, this.latest, merged);
    this.base = merged;
    this.stored = merged;
    this.onList(this.latest);
  }
}
