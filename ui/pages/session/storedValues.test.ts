import { describe, expect, it } from "vitest";
import {
  NOTES,
  SPLIT,
  notesFromPointer,
  parseStoredFlag,
  parseStoredNumber,
  readFlag,
  readNumber,
  splitFromPointer,
  writeFlag,
  writeNumber,
  type StorageLike,
} from "./storedValues";

function memory(items: Record<string, string> = {}): StorageLike & { items: Record<string, string> } {
  return {
    items,
    getItem: (k) => (k in items ? items[k] : null),
    setItem: (k, v) => {
      items[k] = v;
    },
  };
}

const broken: StorageLike = {
  getItem: () => {
    throw new Error("SecurityError");
  },
  setItem: () => {
    throw new Error("QuotaExceededError");
  },
};

describe("stored pane sizes", () => {
  it.each<[string, string | null, number]>([
    ["absent", null, 60],
    ["zero", "0", 60],
    ["negative", "-5", 60],
    ["not a number", "abc", 60],
    ["empty text", "", 60],
    ["infinite", "Infinity", 60],
    ["a fraction kept unrounded", "41.37", 41.37],
    ["out of the drag bounds is used as stored", "90", 90],
    ["below the drag bounds likewise", "5", 5],
  ])("ui:session-split %s", (_n, stored, expected) => {
    expect(parseStoredNumber(stored, SPLIT.fallback)).toBe(expected);
    expect(readNumber(memory(stored === null ? {} : { [SPLIT.key]: stored }), SPLIT.key, SPLIT.fallback)).toBe(expected);
  });

  it("the notes height falls back to 26", () => {
    expect(readNumber(memory({ [NOTES.key]: "abc" }), NOTES.key, NOTES.fallback)).toBe(26);
  });

  it("stores the value unrounded as decimal text", () => {
    const s = memory();
    writeNumber(s, SPLIT.key, 33.333333);
    expect(s.items[SPLIT.key]).toBe("33.333333");
    expect(readNumber(s, SPLIT.key, 60)).toBe(33.333333);
  });
});

describe("stored collapse flag", () => {
  it.each<[string, string | null, boolean, boolean]>([
    ["absent, default off", null, false, false],
    ["absent, default on", null, true, true],
    ["one", "1", false, true],
    ["zero", "0", true, false],
    ["any other text", "true", true, false],
    ["empty text", "", true, false],
  ])("%s", (_n, stored, fallback, expected) => {
    expect(parseStoredFlag(stored, fallback)).toBe(expected);
  });

  it("stores 1 and 0", () => {
    const s = memory();
    writeFlag(s, "f", true);
    expect(s.items.f).toBe("1");
    writeFlag(s, "f", false);
    expect(s.items.f).toBe("0");
  });
});

describe("storage failures", () => {
  it("a failing read gives the default and a failing write is ignored", () => {
    expect(readNumber(broken, SPLIT.key, 60)).toBe(60);
    expect(readFlag(broken, "f", true)).toBe(true);
    expect(() => writeNumber(broken, SPLIT.key, 50)).not.toThrow();
    expect(() => writeFlag(broken, "f", true)).not.toThrow();
    expect(readNumber(null, SPLIT.key, 60)).toBe(60);
  });
});

describe("dragging the handles", () => {
  const area = { left: 100, top: 50, width: 800, height: 400 };
  it.each<[string, number, number | null]>([
    ["the middle", 500, 50],
    ["a quarter in", 300, 25],
    ["left of the lower bound clamps to 22", 120, 22],
    ["past the right edge clamps to 78", 1000, 78],
  ])("transcript width, pointer at %s", (_n, x, expected) => {
    expect(splitFromPointer(area, x)).toBeCloseTo(expected!);
  });

  it.each<[string, number, number | null]>([
    ["a quarter up from the bottom", 350, 25],
    ["near the bottom clamps to 12", 440, 12],
    ["near the top clamps to 70", 60, 70],
  ])("notes height, pointer at %s", (_n, y, expected) => {
    expect(notesFromPointer(area, y)).toBeCloseTo(expected!);
  });

  it.each([0, 0.5, Number.NaN])("ignores a drag while the container measures %s px", (size) => {
    expect(splitFromPointer({ ...area, width: size }, 300)).toBeNull();
    expect(notesFromPointer({ ...area, height: size }, 300)).toBeNull();
  });
});
