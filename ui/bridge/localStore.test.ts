import { afterEach, describe, expect, it, vi } from "vitest";
import { LOCAL_CONTEXTS_KEY, LOCAL_NOTES_KEY, localSettingKey, readLocalJson, readLocalList, writeLocalJson } from "./localStore";

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

describe("local-storage stores of the preview", () => {
  it("names the three stores", () => {
    expect([localSettingKey("theme"), LOCAL_NOTES_KEY, LOCAL_CONTEXTS_KEY]).toEqual(["settings:theme", "notes", "contexts"]);
  });

  it.each([
    ["missing", null, []],
    ["not JSON", "[{", []],
    ["JSON but not a list", '{"id":"a"}', []],
    ["a list", '[{"id":"a","title":"t","body":"b","updatedAt":1}]', [{ id: "a", title: "t", body: "b", updatedAt: 1 }]],
  ])("a %s item reads as a list: %j", (_name, stored, list) => {
    if (stored !== null) localStorage.setItem(LOCAL_CONTEXTS_KEY, stored);
    expect(readLocalList(LOCAL_CONTEXTS_KEY)).toEqual(list);
  });

  it("round-trips JSON values and reports absence", () => {
    writeLocalJson(localSettingKey("modelSlots"), ["auto", null]);
    expect(readLocalJson(localSettingKey("modelSlots"))).toEqual({ found: true, value: ["auto", null] });
    expect(readLocalJson(localSettingKey("theme"))).toEqual({ found: false });
  });

  it("ignores failed writes and failed reads", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("quota", "QuotaExceededError");
    });
    expect(() => writeLocalJson(LOCAL_NOTES_KEY, [])).not.toThrow();
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    expect(readLocalList(LOCAL_NOTES_KEY)).toEqual([]);
  });
});
