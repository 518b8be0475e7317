import { describe, expect, it, vi } from "vitest";
import { join } from "node:path";
import type { Page } from "playwright-core";
import type { StoredNote } from "../bridge/types";
import { openPage } from "./browser";
import { SECONDARY_WINDOWS, servePages, SHOTS } from "./pages";
import { shareEventBus } from "./bus";

const pages = servePages();

const note = (id: string, title: string, bodies: string[]): StoredNote => ({
  id,
  title,
  pages: bodies.map((body, i) => ({ id: `${id}-p${i}`, title: `Страница ${i + 1}`, body })),
  updatedAt: 1,
});

/** The native notes store, shared by every page of a test. */
class SharedNotes {
  saves: { from: string; notes: StoredNote[] }[] = [];
  constructor(public notes: StoredNote[]) {}
}

async function notesWindow(store: SharedNotes, name: string, settings: Partial<typeof SECONDARY_WINDOWS> = {}) {
  const { page, problems } = await openPage(pages.browser, {
    ipc: { label: "notes", answers: { secondary_window_settings: { ...SECONDARY_WINDOWS, ...settings } } },
  });
  await page.setViewportSize({ width: 420, height: 520 });
  await useSharedNotes(page, store, name);
  return { page, problems };
}

/** Answers the page's notes commands from the shared store. */
async function useSharedNotes(page: Page, store: SharedNotes, name: string, hold?: () => Promise<void>) {
  await page.exposeFunction("__sharedNotes", async (op: string, notes?: StoredNote[]) => {
    // A held page's store calls wait, so that another page's save comes first.
    await hold?.();
    if (op === "save") {
      store.notes = structuredClone(notes!);
      store.saves.push({ from: name, notes: store.notes });
      return null;
    }
    return store.notes;
  });
  await page.addInitScript({
    content: `
      window.__fakeIpc.answer("notes_load", function () { return window.__sharedNotes("load"); });
      window.__fakeIpc.answer("notes_save", function (args) { return window.__sharedNotes("save", args.notes); });
    `,
  });
}

async function open(page: Page) {
  await page.goto(`${pages.server.origin}/notes.html`);
  await page.getByTestId("page-notes").waitFor();
}

const bodies = (notes: StoredNote[]) => notes.map((n) => n.pages.map((p) => p.body));

describe("two notes windows on one store", () => {
  it("keep each other's edits of different notes", async () => {
    const store = new SharedNotes([note("a", "Алгоритмы", ["сортировки"]), note("b", "Вопросы", ["про команду"])]);
    const left = await notesWindow(store, "left");
    const right = await notesWindow(store, "right");
    await shareEventBus([left.page, right.page]);
    await open(left.page);
    await open(right.page);
    await left.page.getByText("сортировки").waitFor();

    // The right window moves to the second note and saves an edit while the left one is still typing.
    await right.page.getByTestId("note-title").click();
    await right.page.getByTestId("note-menu").getByText("Вопросы").click();
    await left.page.getByRole("button", { name: "Править" }).click();
    await left.page.getByTestId("page-editor").fill("сортировки и кучи");
    await right.page.getByRole("button", { name: "Править" }).click();
    await right.page.getByTestId("page-editor").fill("про команду и релизы");
    await right.page.getByRole("button", { name: "Просмотр" }).click();

    await vi.waitFor(() => expect(bodies(store.notes)).toEqual([["сортировки и кучи"], ["про команду и релизы"]]), { timeout: 20_000 });
    // Each window wrote once, after its typing stopped, and the later write kept the earlier one.
    expect(store.saves.map((s) => s.from).sort()).toEqual(["left", "right"]);

    await right.page.getByTestId("note-title").click();
    await right.page.getByTestId("note-menu").getByText("Алгоритмы").click();
    await right.page.getByText("сортировки и кучи").waitFor();
    expect(left.problems.console).toEqual([]);
    await left.page.close();
    await right.page.close();
  });
});

describe("the control panel's notes page and the notes window on one store", () => {
  it("keep each other's edits of different notes", async () => {
    const store = new SharedNotes([note("a", "Алгоритмы", ["сортировки"]), note("b", "Вопросы", ["про команду"])]);
    const panel = await openPage(pages.browser, {
      ipc: {
        label: "main",
        files: { "settings.json": { theme: "dark", onboardingSeen: true, autoUpdate: false, transcriptionEngine: "stt", pinnedNoteId: "b" } },
        answers: { "plugin:app|version": "2.6.1", local_stt_models: [] },
      },
    });
    // Once the panel has an edit, its store calls wait for the window's save: a panel that
    // wrote its whole list, not merged onto the store's, would then undo the window's edit.
    // The windows' writes take turns under one lock, so a panel that got it first (its save was
    // due before the window's) goes on once the window waits for it.
    let held = false;
    let windowPage: Page | null = null;
    const windowWaitsForTheLock = async () =>
      windowPage !== null && (await windowPage.evaluate(async () => (await navigator.locks.query()).pending?.length ?? 0)) > 0;
    await useSharedNotes(panel.page, store, "panel", async () => {
      if (!held) return;
      await vi.waitFor(
        async () => expect(store.saves.some((s) => s.from === "window") || (await windowWaitsForTheLock())).toBe(true),
        { timeout: 20_000, interval: 50 },
      );
    });
    const win = await notesWindow(store, "window", { pinnedNoteId: "b" });
    windowPage = win.page;
    await shareEventBus([panel.page, win.page]);
    await panel.page.goto(`${pages.server.origin}/index.html`);
    await panel.page.locator("[data-ready=true]").waitFor();
    await panel.page.getByRole("navigation").getByRole("button", { name: "Заметки" }).click();
    const editor = panel.page.getByLabel("Текст страницы");
    // The notes page loads its own code and the store first: on a busy machine that takes more
    // than waitFor's default second.
    await vi.waitFor(async () => expect(await editor.inputValue()).toBe("сортировки"), { timeout: 20_000 });
    await open(win.page);
    await win.page.getByText("про команду").waitFor();

    // Both type; the panel's save runs after the window's and must keep the window's note.
    held = true;
    await editor.fill("сортировки и кучи");
    await win.page.getByRole("button", { name: "Править" }).click();
    await win.page.getByTestId("page-editor").fill("про команду и релизы");
    await win.page.getByRole("button", { name: "Просмотр" }).click();

    await vi.waitFor(() => expect(bodies(store.notes)).toEqual([["сортировки и кучи"], ["про команду и релизы"]]), { timeout: 20_000 });
    expect(new Set(store.saves.map((s) => s.from))).toEqual(new Set(["panel", "window"]));

    // Each side shows the other's edit once the announcements have gone round.
    await panel.page.getByTestId("note-row").filter({ hasText: "Вопросы" }).click();
    await vi.waitFor(async () => expect(await editor.inputValue()).toBe("про команду и релизы"), { timeout: 20_000 });
    await win.page.getByTestId("note-title").click();
    await win.page.getByTestId("note-menu").getByText("Алгоритмы").click();
    await win.page.getByText("сортировки и кучи").waitFor();
    expect(panel.problems.console).toEqual([]);
    expect(win.problems.console).toEqual([]);
    await panel.page.close();
    await win.page.close();
  });
});

describe("the notes window", () => {
  it("opens on the pinned note, pages through it and adds a page", async () => {
    const store = new SharedNotes([note("a", "Первая", ["один"]), note("b", "Закреплённая", ["# Раз", "два", "три"])]);
    const { page } = await notesWindow(store, "w", { pinnedNoteId: "b" });
    await open(page);
    await page.getByText("Раз", { exact: true }).waitFor();
    expect(await page.getByTestId("note-title").innerText()).toBe("Закреплённая");
    expect(await page.getByTestId("page-position").innerText()).toBe("Страница 1 · 1/3");
    expect(await page.getByRole("button", { name: "Предыдущая страница" }).isDisabled()).toBe(true);
    await page.getByRole("button", { name: "Следующая страница" }).click();
    await page.getByRole("button", { name: "Следующая страница" }).click();
    expect(await page.getByRole("button", { name: "Следующая страница" }).isDisabled()).toBe(true);

    await page.getByRole("button", { name: "Править" }).click();
    await page.getByRole("button", { name: "Добавить страницу" }).click();
    expect(await page.getByTestId("page-position").innerText()).toBe("Страница 4 · 4/4");
    expect(await page.getByTestId("page-editor").inputValue()).toBe("");
    await page.getByTestId("page-editor").fill("четыре");
    // Leaving the page sends the waiting edit at once.
    const sentAtOnce = await page.evaluate(() => {
      window.dispatchEvent(new Event("beforeunload"));
      return window.__fakeIpc!.calls.filter((c) => c.cmd === "notes_save").map((c) => c.args);
    });
    expect(sentAtOnce).toHaveLength(1);
    expect(bodies((sentAtOnce[0] as { notes: StoredNote[] }).notes)).toEqual([["один"], ["# Раз", "два", "три", "четыре"]]);
    await page.close();
  });

  it("stays on its note when another window puts a new note first", async () => {
    const store = new SharedNotes([note("a", "Первая", ["один"]), note("b", "Вторая", ["два"])]);
    const { page } = await notesWindow(store, "w");
    await open(page);
    await page.getByTestId("note-title").click();
    await page.getByTestId("note-menu").getByText("Вторая").click();
    await page.getByText("два").waitFor();
    store.notes = [note("c", "Новая с главной", ["три"]), ...store.notes];
    await page.evaluate(() => window.__fakeIpc!.emit("notes:changed", null));
    await page.getByTestId("note-title").click();
    await page.getByTestId("note-menu").getByText("Новая с главной").waitFor();
    expect(await page.getByTestId("note-title").innerText()).toBe("Вторая");
    expect(await page.getByTestId("notes-body").innerText()).toBe("два");
    await page.close();
  });

  it("with no notes offers to create one, saves it at once and starts renaming", async () => {
    const store = new SharedNotes([]);
    const { page } = await notesWindow(store, "w");
    await open(page);
    expect(await page.getByTestId("note-title").innerText()).toBe("Заметок пока нет");
    await page.getByText("Заметок пока нет.").waitFor();
    await page.getByRole("button", { name: "Создать заметку" }).click();
    await page.getByTestId("note-title-input").waitFor();
    expect(await page.getByTestId("note-title-input").inputValue()).toBe("Новая заметка");
    await page.waitForFunction(() => window.__fakeIpc!.calls.some((c) => c.cmd === "notes_save"));
    expect(store.notes.map((n) => [n.title, n.pages.map((p) => p.title)])).toEqual([["Новая заметка", ["Страница 1"]]]);
    await page.getByTestId("note-title-input").press("Enter");
    await page.getByTestId("note-title").waitFor();
    await page.close();
  });

  it("paints the chosen paper and follows the control panel's appearance", async () => {
    const store = new SharedNotes([note("a", "Шпаргалка", ["текст"])]);
    const { page } = await notesWindow(store, "w", { theme: "light" });
    await open(page);
    await page.getByText("текст").waitFor();
    await page.getByRole("button", { name: "Как выглядит панель" }).click();
    await page.locator("[data-paper-swatch=black]").click();
    const panel = page.getByTestId("page-notes");
    await page.waitForFunction(() => document.querySelector("[data-testid=page-notes]")!.getAttribute("data-paper") === "black");
    expect(await panel.evaluate((el) => [getComputedStyle(el).backgroundColor, getComputedStyle(el).color])).toEqual([
      "rgb(11, 11, 13)",
      "rgb(244, 244, 245)",
    ]);
    await page.getByTestId("menu-backdrop").click({ position: { x: 200, y: 400 } });
    expect(await page.getByTestId("appearance-menu").count()).toBe(0);

    const bodySize = () => page.getByTestId("notes-body").evaluate((el) => (el as HTMLElement).style.fontSize);
    await page.evaluate(() => window.__fakeIpc!.emit("session:appearance", { theme: "dark", accentColor: "#8b5cf6", overlayOpacity: 0.6, notesOpacity: 0.7 }));
    await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");
    expect(await bodySize()).toBe("14px");
    expect(await panel.evaluate((el) => (el as HTMLElement).style.opacity)).toBe("0.7");
    await page.evaluate(() => window.__fakeIpc!.emit("session:appearance", { theme: "dark", notesFontSize: 18 }));
    await page.waitForFunction(() => (document.querySelector("[data-testid=notes-body]") as HTMLElement).style.fontSize === "18px");
    const settings = await page.evaluate(() =>
      window.__fakeIpc!.calls.filter((c) => c.cmd === "secondary_update_setting").map((c) => c.args),
    );
    expect(settings).toEqual([{ key: "notesBackground", value: "black" }]);
    await page.close();
  });

  it("resizes from its lower corners, collapses to a strip and hides itself through the window", async () => {
    const store = new SharedNotes([note("a", "Шпаргалка", ["текст"])]);
    const { page } = await notesWindow(store, "w");
    await page.addInitScript({
      content: `window.__fakeIpc.answer("plugin:window|inner_size", { width: 420, height: 520 }); window.__fakeIpc.answer("plugin:window|scale_factor", 1);`,
    });
    await open(page);
    for (const corner of ["resize-sw", "resize-se"]) {
      const box = (await page.getByTestId(corner).boundingBox())!;
      await page.mouse.move(box.x + 7, box.y + 7);
      await page.mouse.down();
      await page.mouse.up();
    }
    await page.getByRole("button", { name: "Свернуть" }).click();
    await page.locator("[data-collapsed=true]").waitFor();
    await page.getByRole("button", { name: "Закрыть" }).click();
    const calls = await page.evaluate(() =>
      window.__fakeIpc!.calls.filter((c) => c.cmd.startsWith("plugin:window|")).map((c) => [c.cmd, c.args]),
    );
    expect(calls).toContainEqual(["plugin:window|set_size", { width: 420, height: 40 }]);
    expect(calls).toContainEqual(["plugin:window|hide", null]);
    expect(calls.filter(([cmd]) => cmd === "plugin:window|start_resize_dragging")).toEqual([
      ["plugin:window|start_resize_dragging", { direction: "SouthWest" }],
      ["plugin:window|start_resize_dragging", { direction: "SouthEast" }],
    ]);
    expect(calls.filter(([cmd]) => cmd === "plugin:window|start_dragging")).toEqual([]);
    await page.close();
  });
});

describe("how the notes window looks", () => {
  for (const theme of ["dark", "light"] as const) {
    it(`in the ${theme} theme`, async () => {
      const store = new SharedNotes([
        note("a", "Системный дизайн", [
          "# Шардирование\n- По ключу пользователя\n- Консистентное хеширование\n\nПомнить про **горячие ключи** и `rebalance`.",
          "вторая",
        ]),
      ]);
      const { page } = await notesWindow(store, theme, { theme });
      await open(page);
      await page.getByText("Шардирование").waitFor();
      await page.screenshot({ path: join(SHOTS, `notes-${theme}.png`) });
      await page.getByRole("button", { name: "Как выглядит панель" }).click();
      await page.screenshot({ path: join(SHOTS, `notes-${theme}-appearance.png`) });
      await page.close();
    });
  }
});
