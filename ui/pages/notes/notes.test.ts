import { afterEach, describe, expect, it } from "vitest";
import type { StoredNote } from "../../bridge/types";
import { installFakeIpc, removeFakeIpc } from "../../test-support/ipc";
import { addPage, loadNotes, moveById, newNote, removePage, saveNotes, updateNote } from "./notes";

const note = (id: string, pages = 1, updatedAt = 1): StoredNote => ({
  id,
  title: id,
  pages: Array.from({ length: pages }, (_, i) => ({ id: `${id}-p${i + 1}`, title: `Страница ${i + 1}`, body: "" })),
  updatedAt,
});
const ids = (list: { id: string }[]) => list.map((x) => x.id);

describe("moveById", () => {
  const three = [note("a"), note("b"), note("c")];
  it.each([
    ["first onto third", "a", "c", ["b", "c", "a"]],
    ["third onto first", "c", "a", ["c", "a", "b"]],
    ["onto itself", "b", "b", ["a", "b", "c"]],
    ["a gone item", "x", "a", ["a", "b", "c"]],
    ["onto a gone item", "a", "x", ["a", "b", "c"]],
  ])("%s", (_n, from, to, order) => expect(ids(moveById(three, from, to))).toEqual(order));
});

describe("note edits", () => {
  it("new notes and pages carry the default names", () => {
    const n = newNote(undefined, 42);
    expect(n).toMatchObject({ title: "Новая заметка", updatedAt: 42 });
    expect(n.pages.map((p) => [p.title, p.body])).toEqual([["Страница 1", ""]]);
  });

  it("a new page is named after the page count, even when that name exists", () => {
    const n = note("a", 2);
    n.pages[0].title = "Страница 3";
    const { note: changed, page } = addPage(n);
    expect(page.title).toBe("Страница 3");
    expect(changed.pages.at(-1)).toBe(page);
  });

  it("the last page cannot be removed", () => {
    expect(removePage(note("a", 1), "a-p1").pages).toHaveLength(1);
    expect(ids(removePage(note("a", 2), "a-p1").pages)).toEqual(["a-p2"]);
  });

  it.each([
    ["an editor edit sets updatedAt", 99, 99],
    ["a rename in the list keeps it", null, 1],
  ])("%s", (_n, touch, updatedAt) => {
    const list = updateNote([note("a"), note("b")], "b", (n) => ({ ...n, title: "x" }), touch);
    expect(list[1]).toMatchObject({ title: "x", updatedAt });
    expect(list[0].updatedAt).toBe(1);
  });
});

describe("notes storage", () => {
  afterEach(removeFakeIpc);

  it("gives a note without pages one page and announces every save", async () => {
    const ipc = installFakeIpc({ answers: { notes_load: [{ id: "a", title: "A", pages: [], updatedAt: 1 }] } });
    const [loaded] = await loadNotes();
    expect(loaded.pages.map((p) => p.title)).toEqual(["Страница 1"]);
    await saveNotes([note("a")]);
    expect(ipc.calls.find((c) => c.cmd === "notes_save")!.args).toEqual({ notes: [note("a")] });
    expect(ipc.emitted.map((e) => e.event)).toEqual(["notes:changed"]);
  });

  it("a refused save announces nothing", async () => {
    const ipc = installFakeIpc({ answers: { notes_save: { __error: "можно сохранить не больше 500 заметок" } } });
    await expect(saveNotes([note("a")])).rejects.toBe("можно сохранить не больше 500 заметок");
    expect(ipc.emitted).toEqual([]);
  });
});
