import { describe, expect, it } from "vitest";
import { opacityPercent, percentOpacity, pickedColor, pickerValue, swatchSelected } from "./appearance";

describe("accent colour", () => {
  it.each([
    ["#14b8a6", "#14b8a6", true],
    ["#14B8A6", "#14b8a6", true],
    ["#22c55e", "#14b8a6", false],
    [null, "#14b8a6", false],
  ])("stored %j outlines the swatch %s: %s", (stored, swatch, outlined) => {
    expect(swatchSelected(stored, swatch)).toBe(outlined);
  });

  it.each([
    ["#A1B2C3", "#a1b2c3"],
    ["a1b2c3", "#a1b2c3"],
    ["#abc", null],
    ["red", null],
  ])("the picker's %s is stored as %j", (value, stored) => {
    expect(pickedColor(value)).toBe(stored);
  });

  it.each([
    ["#3B82F6", "#3b82f6"],
    ["#abc", "#14b8a6"],
    [42, "#14b8a6"],
  ])("the picker shows the stored %j as %s", (stored, shown) => {
    expect(pickerValue(stored)).toBe(shown);
  });
});

describe("opacity sliders", () => {
  it.each([
    [0.6, 60],
    [0.45, 45],
    [1, 100],
    [0.85, 85],
  ])("%f shows as %i per cent", (opacity, percent) => {
    expect(opacityPercent(opacity)).toBe(percent);
  });

  it.each([
    [45, 0.45],
    [100, 1],
    [40, 0.4],
  ])("%i per cent is stored as %f", (percent, opacity) => {
    expect(percentOpacity(percent)).toBe(opacity);
  });
});
