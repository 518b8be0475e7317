import { afterEach, describe, expect, it, vi } from "vitest";
import { act, render } from "@testing-library/react";
import { PulseDot } from "./PulseDot";

describe("PulseDot", () => {
  afterEach(() => vi.useRealTimers());

  it("pulses between full and half opacity while on, in a few steps a second, and rests when off", () => {
    vi.useFakeTimers();
    const { container, rerender } = render(<PulseDot on={false} data-testid="dot" />);
    const dot = () => container.querySelector("span")!;
    expect(dot().style.opacity).toBe("");
    expect(vi.getTimerCount()).toBe(0);

    rerender(<PulseDot on data-testid="dot" />);
    const seen: string[] = [dot().style.opacity];
    let changes = 0;
    for (let ms = 0; ms < 4000; ms += 50) {
      act(() => vi.advanceTimersByTime(50));
      if (dot().style.opacity !== seen.at(-1)) changes++;
      seen.push(dot().style.opacity);
    }
    // Each change has the window composited again: a few a second, never an animation's every frame.
    expect(changes).toBeGreaterThanOrEqual(4);
    expect(changes).toBeLessThanOrEqual(8);
    const levels = new Set(seen.map(Number));
    expect(Math.min(...levels)).toBeCloseTo(0.5, 6);
    expect(Math.max(...levels)).toBe(1);

    rerender(<PulseDot on={false} data-testid="dot" />);
    expect(dot().style.opacity).toBe("");
    expect(vi.getTimerCount()).toBe(0);
  });
});
