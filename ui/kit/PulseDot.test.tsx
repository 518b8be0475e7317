import { afterEach, describe, expect, it, vi } from "vitest";
import { act, render } from "@testing-library/react";
import { PulseDot } from "./PulseDot";

describe("PulseDot", () => {
  afterEach(() => vi.useRealTimers());

  // The clock beside the dot beats once a second, at whatever moment its session started. The dot
  // must change only with the clock or half a second after it: a change at any other moment is one
  // more recorded frame and, in the overlay, one more composite of the whole window.
  it.each([
    ["a clock that started on the dot's own start", 0],
    ["a clock that started 230 ms after", 230],
  ])("steps twice a second with %s, between full and half opacity, and rests when off", (_name, clockOffsetMs) => {
    vi.useFakeTimers();
    const { container, rerender } = render(<PulseDot on={false} beat={0} data-testid="dot" />);
    const dot = () => container.querySelector("span")!;
    expect(dot().style.opacity).toBe("");
    expect(vi.getTimerCount()).toBe(0);

    rerender(<PulseDot on beat={0} data-testid="dot" />);
    const seen: string[] = [dot().style.opacity];
    const changedAt: number[] = [];
    let beat = 0;
    for (let ms = 10; ms <= 6000; ms += 10) {
      act(() => vi.advanceTimersByTime(10));
      if (ms >= clockOffsetMs + 1000 && (ms - clockOffsetMs) % 1000 === 0) {
        beat += 1;
        rerender(<PulseDot on beat={beat} data-testid="dot" />);
      }
      if (dot().style.opacity !== seen.at(-1)) changedAt.push(ms);
      seen.push(dot().style.opacity);
    }
    // Past the first beat, every change falls on a beat or half a second after one.
    const late = changedAt.filter((ms) => ms > clockOffsetMs + 1000);
    expect(late.map((ms) => (ms - clockOffsetMs) % 500)).toEqual(late.map(() => 0));
    expect(late.length).toBeGreaterThanOrEqual(8);
    expect(late.length).toBeLessThanOrEqual(10);
    const levels = new Set(seen.map(Number));
    expect(Math.min(...levels)).toBeCloseTo(0.5, 6);
    expect(Math.max(...levels)).toBe(1);

    rerender(<PulseDot on={false} beat={beat} data-testid="dot" />);
    expect(dot().style.opacity).toBe("");
    expect(vi.getTimerCount()).toBe(0);
  });

  it("holds its step while the clock stands still", () => {
    vi.useFakeTimers();
    const { container } = render(<PulseDot on beat={7} data-testid="dot" />);
    const dot = () => container.querySelector("span")!;
    act(() => vi.advanceTimersByTime(600));
    const held = dot().style.opacity;
    act(() => vi.advanceTimersByTime(5000));
    expect(dot().style.opacity).toBe(held);
    expect(vi.getTimerCount()).toBe(0);
  });
});
