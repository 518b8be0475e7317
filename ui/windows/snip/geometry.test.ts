import { describe, expect, it } from "vitest";
import { isTooSmall, selectionRect, sizeLabel, toScreenRect } from "./geometry";

describe("selection rectangle", () => {
  it.each([
    ["dragged down and right", { x: 10, y: 20 }, { x: 40, y: 60 }, { x: 10, y: 20, width: 30, height: 40 }],
    ["dragged up and left", { x: 40, y: 60 }, { x: 10, y: 20 }, { x: 10, y: 20, width: 30, height: 40 }],
    ["dragged up and right", { x: 10, y: 60 }, { x: 40, y: 20 }, { x: 10, y: 20, width: 30, height: 40 }],
    ["a click", { x: 5, y: 5 }, { x: 5, y: 5 }, { x: 5, y: 5, width: 0, height: 0 }],
  ])("%s", (_name, start, current, rect) => {
    expect(selectionRect(start, current)).toEqual(rect);
  });

  it.each([
    [0, 0, true],
    [7, 200, true],
    [200, 7, true],
    [7.99, 8, true],
    [8, 8, false],
    [8.2, 8.2, false],
  ])("%s×%s too small: %s", (width, height, small) => {
    expect(isTooSmall({ x: 0, y: 0, width, height })).toBe(small);
  });
});

describe("screen rectangle", () => {
  it.each([
    ["scale 1 at the origin", { x: 10, y: 20, width: 30, height: 40 }, 1, { x: 0, y: 0 }, { x: 10, y: 20, width: 30, height: 40 }],
    ["scale 2 with an offset monitor", { x: 10, y: 20, width: 30, height: 40 }, 2, { x: 100, y: 50 }, { x: 120, y: 90, width: 60, height: 80 }],
    ["a second monitor to the right", { x: 0, y: 0, width: 100, height: 50 }, 1, { x: 1920, y: 0 }, { x: 1920, y: 0, width: 100, height: 50 }],
    ["a monitor left of the primary", { x: 5, y: 5, width: 10, height: 10 }, 1, { x: -1280, y: 0 }, { x: -1275, y: 5, width: 10, height: 10 }],
    ["fractions rounded", { x: 0.4, y: 0.6, width: 8.2, height: 8.2 }, 1, { x: 0, y: 0 }, { x: 0, y: 1, width: 8, height: 8 }],
    ["fractional scale", { x: 10, y: 10, width: 9, height: 9 }, 1.25, { x: 0, y: 0 }, { x: 13, y: 13, width: 11, height: 11 }],
    ["never below one pixel", { x: 0, y: 0, width: 0.2, height: 0.2 }, 1, { x: 0, y: 0 }, { x: 0, y: 0, width: 1, height: 1 }],
  ])("%s", (_name, rect, scale, origin, screen) => {
    expect(toScreenRect(rect, scale, origin)).toEqual(screen);
  });

  it("labels the logical size rounded", () => {
    expect(sizeLabel({ x: 0, y: 0, width: 120.4, height: 79.6 })).toBe("120×80");
  });
});
