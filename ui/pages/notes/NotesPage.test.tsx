import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { StoredNote } from "../../bridge/types";
import { installFakeIpc, removeFakeIpc } from "../../test-support/ipc";
import { resetSettingsStoreForTests } from "../../assistant/settings";
import { NotesPage } from "./NotesPage";

beforeEach(resetSettingsStoreForTests);
afterEach(() => {
  cleanup();
  removeFakeIpc();
});

/** Notes storage that keeps what was saved, as the native side does. */
function storage(initial: StoredNote[]) {
  let stored = initial;
  return {
    notes_load: () => stored,
    notes_save: (args: { notes: StoredNote[] }) => {
      stored = args.notes;
      return null;
    },
    replace(list: StoredNote[]) {
      stored = list;
    },
  };
}

const NOTES: StoredNote[] = [
  { id: "a", title: "Алгоритмы", pages: [{ id: "a1", title: "Страница 1", body: "# Сортировки" }], updatedAt: 1 },
  { id: "b", title: "О себе", pages: [{ id: "b1", title: "Страница 1", body: "" }], updatedAt: 1 },
];

describe("notes page", () => {
  it("stores typed text after the delay and shows a refused write with a retry", async () => {
    const ipc = installFakeIpc({ answers: { notes_load: NOTES, notes_save: { __error: "текст страницы слишком длинный" } } });
    render(<NotesPage />);
    const editor = (await screen.findByLabelText("Текст страницы")) as HTMLTextAreaElement;
    await waitFor(() => expect(editor.value).toBe("# Сортировки"));
    fireEvent.change(editor, { target: { value: "# Сортировки\n- быстрая" } });
    const alert = await screen.findByRole("alert", {}, { timeout: 3000 });
    expect(alert.textContent).toContain("Не удалось сохранить заметки: текст страницы слишком длинный");
    expect(editor.value).toBe("# Сортировки\n- быстрая");
    ipc.answer("notes_save", null);
    fireEvent.click(screen.getByRole("button", { name: "Повторить" }));
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
    const saved = ipc.calls.filter((c) => c.cmd === "notes_save").at(-1)!.args!.notes as StoredNote[];
    expect(saved[0].pages[0].body).toBe("# Сортировки\n- быстрая");
    expect(saved[0].updatedAt).toBeGreaterThan(1);
  });

  it("puts a new note first and adds pages named after the count", async () => {
    const { replace: _r, ...answers } = storage(NOTES);
    const ipc = installFakeIpc({ answers });
    render(<NotesPage />);
    // Until the stored list is read, a new note could only be written over it.
    expect(screen.getAllByRole("button", { name: "Заметка" }).every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    await screen.findByText("Алгоритмы");
    fireEvent.click(screen.getAllByRole("button", { name: "Заметка" })[0]);
    await waitFor(() => expect(screen.getAllByTestId("note-row")[0].textContent).toContain("Новая заметка"));
    fireEvent.click(screen.getByRole("button", { name: "Страница" }));
    expect(screen.getAllByTestId("page-row").map((r) => r.textContent)).toEqual(["Страница 1", "Страница 2"]);
    const saved = ipc.calls.filter((c) => c.cmd === "notes_save").at(-1)!.args!.notes as StoredNote[];
    expect(saved.map((n) => n.title)).toEqual(["Новая заметка", "Алгоритмы", "О себе"]);
  });

  it("reloads on another window's change unless its own save is pending", async () => {
    const { replace, ...answers } = storage(NOTES);
    const ipc = installFakeIpc({ answers });
    render(<NotesPage />);
    await screen.findByText("Алгоритмы");
    await waitFor(() => expect(ipc.listenerCount("notes:changed")).toBe(1));
    replace([{ ...NOTES[0], title: "Из окна" }, NOTES[1]]);
    act(() => ipc.emit("notes:changed"));
    await screen.findByText("Из окна");
    fireEvent.change(screen.getByLabelText("Текст страницы"), { target: { value: "правка" } });
    replace([{ ...NOTES[0], title: "Старое из окна" }, NOTES[1]]);
    act(() => ipc.emit("notes:changed"));
    await waitFor(() => expect(ipc.calls.some((c) => c.cmd === "notes_save")).toBe(true), { timeout: 3000 });
    expect(screen.queryByText("Старое из окна")).toBeNull();
  });

  it.each([
    ["announced while the page's save waits", true],
    ["never announced to the page", false],
  ])("keeps another window's edit of a different note: %s", async (_n, announce) => {
    const store = storage(NOTES);
    const { replace, ...answers } = store;
    const ipc = installFakeIpc({ answers });
    render(<NotesPage />);
    const editor = (await screen.findByLabelText("Текст страницы")) as HTMLTextAreaElement;
    await waitFor(() => expect(editor.value).toBe("# Сортировки"));
    await waitFor(() => expect(ipc.listenerCount("notes:changed")).toBe(1));
    fireEvent.change(editor, { target: { value: "# Сортировки\n- слиянием" } });
    replace([NOTES[0], { ...NOTES[1], title: "О себе — из окна", updatedAt: 5 }]);
    if (announce) act(() => ipc.emit("notes:changed"));
    await waitFor(() => expect(ipc.calls.some((c) => c.cmd === "notes_save")).toBe(true), { timeout: 3000 });
    const stored = answers.notes_load();
    expect(stored.map((n) => [n.id, n.title, n.pages[0].body])).toEqual([
      ["a", "Алгоритмы", "# Сортировки\n- слиянием"],
      ["b", "О себе — из окна", ""],
    ]);
    await screen.findByText("О себе — из окна");
    expect(editor.value).toBe("# Сортировки\n- слиянием");
  });

  it("pins a note and shows the hidden notes window", async () => {
    const ipc = installFakeIpc({
      answers: { ...storage(NOTES), is_notes_window_visible: false, toggle_notes_window: true },
    });
    render(<NotesPage />);
    await screen.findByText("Алгоритмы");
    fireEvent.click(screen.getAllByRole("button", { name: "Закрепить поверх всех окон" })[1]);
    await waitFor(() => expect(ipc.calls.some((c) => c.cmd === "toggle_notes_window")).toBe(true));
    expect(ipc.files["settings.json"].pinnedNoteId).toBe("b");
    expect(screen.getByRole("button", { name: "Открепить" })).toBeTruthy();
  });
});
