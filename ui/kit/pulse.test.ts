import { describe, expect, it } from "vitest";
import { pulseOpacity } from "./pulse";

describe("pulseOpacity", () => {
  it.each([
    [0, 1],
    [500, 0.75],
    [1000, 0.5],
    [1500, 0.75],
    [2000, 1],
    [2500, 0.75],
    [61_000, 0.5],
  ])("at %i ms is %f", (ms, opacity) => {
    expect(pulseOpacity(ms)).toBeCloseTo(opacity, 6);
  });

  it("stays between half and full opacity", () => {
    for (let ms = 0; ms < 4000; ms += 37) {
      expect(pulseOpacity(ms)).toBeGreaterThanOrEqual(0.5);
      expect(pulseOpacity(ms)).toBeLessThanOrEqual(1);
    }
  });
});
