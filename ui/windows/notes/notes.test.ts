import { afterEach, describe, expect, it } from "vitest";
import { installFakeIpc, removeFakeIpc } from "../../test-support/ipc";
import { loadNotes, mergeNotes, newNote, newNotePage, onNotesChanged, saveNotes, type StoredNote } from "./notes";

const note = (id: string, body = "", updatedAt = 1): StoredNote => ({
  id,
  title: `N${id}`,
  pages: [{ id: `${id}p`, title: "Страница 1", body }],
  updatedAt,
});
const summary = (list: StoredNote[]) => list.map((n) => `${n.id}:${n.pages[0]?.body ?? ""}`);

afterEach(() => {
  removeFakeIpc();
  localStorage.clear();
});

describe("new notes and pages", () => {
  it("start with their default titles and one empty first page", () => {
    const n = newNote(undefined, 42);
    expect(n).toMatchObject({ title: "Новая заметка", updatedAt: 42, pages: [{ title: "Страница 1", body: "" }] });
    expect(newNotePage()).toMatchObject({ title: "Страница", body: "" });
    expect(newNote().id).not.toBe(newNote().id);
  });
});

describe("loading and saving", () => {
  it("gives a stored note without pages one new page on every load", async () => {
    installFakeIpc({ label: "notes", answers: { notes_load: [{ id: "a", title: "A", pages: [], updatedAt: 1 }, { id: "b", title: "B", updatedAt: 1 }] } });
    const first = await loadNotes();
    const second = await loadNotes();
    expect(first.map((n) => n.pages.map((p) => p.title))).toEqual([["Страница 1"], ["Страница 1"]]);
    expect(first[0].pages[0].id).not.toBe(second[0].pages[0].id);
  });

  it("announces a save to all windows only after the store took it", async () => {
    const fake = installFakeIpc({ label: "notes" });
    await saveNotes([note("a")]);
    expect(fake.calls.find((c) => c.cmd === "notes_save")?.args).toEqual({ notes: [note("a")] });
    expect(fake.emitted.map((e) => e.event)).toEqual(["notes:changed"]);

    fake.answer("notes_save", { __error: "в заметке должна быть хотя бы одна страница" });
    await expect(saveNotes([{ ...note("b"), pages: [] }])).rejects.toBe("в заметке должна быть хотя бы одна страница");
    expect(fake.emitted).toHaveLength(1);
  });

  it("calls back on another window's announcement and stops when unsubscribed", async () => {
    const fake = installFakeIpc({ label: "notes" });
    let calls = 0;
    const off = await onNotesChanged(() => calls++);
    fake.emit("notes:changed", null);
    off();
    fake.emit("notes:changed", null);
    expect(calls).toBe(1);
  });

  it("keeps the list in local storage outside the application", async () => {
    expect(await loadNotes()).toEqual([]);
    localStorage.setItem("notes", "{broken");
    expect(await loadNotes()).toEqual([]);
    await saveNotes([note("a", "x")]);
    expect(JSON.parse(localStorage.getItem("notes")!)).toEqual([note("a", "x")]);
    expect(await loadNotes()).toEqual([note("a", "x")]);
    expect(await onNotesChanged(() => {})).toBeTypeOf("function");
  });
});

describe("merging a window's list onto the stored one", () => {
  const a = note("a"), b = note("b"), c = note("c");
  it.each<[string, StoredNote[], StoredNote[], StoredNote[], string[]]>([
    ["nothing changed anywhere", [a, b], [a, b], [a, b], ["a:", "b:"]],
    ["my edit wins for my note", [a, b], [note("a", "mine"), b], [a, b], ["a:mine", "b:"]],
    ["their edit of another note is kept", [a, b], [note("a", "mine"), b], [a, note("b", "theirs")], ["a:mine", "b:theirs"]],
    ["their edit of an untouched note wins over my stale copy", [a, b], [a, b], [a, note("b", "theirs")], ["a:", "b:theirs"]],
    ["both edited the same note: mine is written", [a], [note("a", "mine")], [note("a", "theirs")], ["a:mine"]],
    ["their new note is kept where they put it", [a, b], [note("a", "mine"), b], [c, a, b], ["c:", "a:mine", "b:"]],
    ["my new note stays at the end", [a, b], [a, b, c], [a, note("b", "theirs")], ["a:", "b:theirs", "c:"]],
    ["my new note put first stays first", [a, b], [c, a, b], [a, b], ["c:", "a:", "b:"]],
    ["both added notes", [a], [a, c], [a, b], ["a:", "b:", "c:"]],
    ["my deletion holds", [a, b], [b], [a, b], ["b:"]],
    ["their deletion holds for a note I did not touch", [a, b], [note("a", "mine"), b], [a], ["a:mine"]],
    ["my edit survives their deletion", [a, b], [a, note("b", "mine")], [a], ["a:", "b:mine"]],
    ["my reorder holds", [a, b, c], [c, a, b], [a, note("b", "theirs"), c], ["c:", "a:", "b:theirs"]],
    ["their reorder holds", [a, b, c], [note("a", "mine"), b, c], [c, b, a], ["c:", "b:", "a:mine"]],
    ["first load: the store as it is", [], [], [a, b], ["a:", "b:"]],
    ["a save before any load keeps what is stored", [], [c], [a, b], ["a:", "b:", "c:"]],
  ])("%s", (_name, base, mine, theirs, expected) => {
    expect(summary(mergeNotes(base, mine, theirs))).toEqual(expected);
  });
});

describe("paper colours", () => {
  it.each([
    ["black", "#0b0b0d", "#f4f4f5"],
    ["theme", null, null],
    ["sepia", null, null],
    [undefined, null, null],
  ])("%s paints %s with %s", async (id, background, text) => {
    const { paperColor } = await import("./paper");
    expect(paperColor(id)).toMatchObject({ background, text });
  });
});
