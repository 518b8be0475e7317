import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeIpc, removeFakeIpc } from "../../test-support/ipc";
import {
  applySave,
  effectiveTitle,
  loadContexts,
  previewText,
  resetContextsStoreForTests,
  saveContexts,
  sortContexts,
  type ContextPreset,
} from "./contexts";

const preset = (id: string, updatedAt: number, title = id): ContextPreset => ({ id, title, body: `${id} body`, updatedAt });

describe("effectiveTitle", () => {
  const long = "Мок-собес на Junior Frontend: замыкания, event loop и вёрстка по макету";
  it.each([
    ["typed title wins, trimmed", "  Frontend  ", "тело", "Frontend"],
    ["blank title: first line of the body", " ", "Первая строка\nвторая", "Первая строка"],
    ["a long first line is cut to 48 characters", "", long, [...long].slice(0, 48).join("")],
    ["a short one-line body is its own title", "", "Коротко", "Коротко"],
    ["leading blanks of the body do not count", "", "\n\n  Собес\nдальше", "Собес"],
  ])("%s", (_n, title, body, expected) => {
    const t = effectiveTitle(title, body);
    expect(t).toBe(expected);
    expect([...t].length).toBeLessThanOrEqual(48);
  });
});

describe("sortContexts", () => {
  it("puts the newest first and keeps the stored order of equal times", () => {
    const list = [preset("a", 1), preset("b", 3), preset("c", 2), preset("d", 3)];
    expect(sortContexts(list).map((c) => c.id)).toEqual(["b", "d", "c", "a"]);
    expect(list.map((c) => c.id)).toEqual(["a", "b", "c", "d"]);
  });
});

describe("previewText", () => {
  it.each([
    ["a\n\n  b\tc", 64, "a b c"],
    ["x".repeat(70), 64, "x".repeat(64)],
    ["x".repeat(70), 60, "x".repeat(60)],
  ])("%j cut to %d", (body, n, out) => expect(previewText(body, n)).toBe(out));
});

describe("applySave", () => {
  const list = [preset("a", 1, "Первый"), preset("b", 2, "Второй")];
  it("does nothing for a blank body", () => {
    expect(applySave(list, "a", "x", " \n ", 10, () => "new")).toBeNull();
  });
  it("updates the selected preset and makes it the newest", () => {
    const out = applySave(list, "a", "", "  Новое тело  ", 10, () => "new")!;
    expect(out.selectedId).toBe("a");
    expect(out.list).toEqual([{ id: "a", title: "Новое тело", body: "Новое тело", updatedAt: 10 }, list[1]]);
    expect(sortContexts(out.list)[0].id).toBe("a");
  });
  it("appends a new preset that becomes selected and goes to the top", () => {
    const out = applySave(list, null, "Второй", "тело", 10, () => "new")!;
    expect(out.list.map((c) => c.id)).toEqual(["a", "b", "new"]);
    expect(out.selectedId).toBe("new");
    expect(out.list[2].title).toBe("Второй"); // two presets may share a title
    expect(sortContexts(out.list)[0].id).toBe("new");
  });
});

describe("contexts.json", () => {
  beforeEach(resetContextsStoreForTests);
  afterEach(removeFakeIpc);

  it("reads a missing key as an empty list and creates it on the first save", async () => {
    const ipc = installFakeIpc({ files: { "contexts.json": {} } });
    expect(await loadContexts()).toEqual([]);
    await saveContexts([preset("a", 1)]);
    expect(ipc.files["contexts.json"]).toEqual({ contexts: [preset("a", 1)] });
    expect(ipc.saves).toBe(1);
    expect(ipc.calls.filter((c) => c.cmd === "plugin:store|load")).toHaveLength(1);
    expect(ipc.calls.find((c) => c.cmd === "plugin:store|load")!.args).toEqual({
      path: "contexts.json",
      options: { autoSave: true, defaults: {} },
    });
  });

  it("a failed save rejects with the store's text", async () => {
    installFakeIpc({ answers: { "plugin:store|save": { __error: "contexts.json: нет места на диске" } } });
    await expect(saveContexts([preset("a", 1)])).rejects.toBe("contexts.json: нет места на диске");
  });

  it("outside the application keeps the list in local storage", async () => {
    window.localStorage.setItem("contexts", "{broken");
    expect(await loadContexts()).toEqual([]);
    await saveContexts([preset("a", 1)]);
    expect(JSON.parse(window.localStorage.getItem("contexts")!)).toEqual([preset("a", 1)]);
    expect(await loadContexts()).toEqual([preset("a", 1)]);
    window.localStorage.clear();
  });
});
