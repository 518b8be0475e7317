import { afterEach, describe, expect, it, vi } from "vitest";
import { errorText } from "./errors";
import { clockTime, formatElapsed, formatElapsedLong } from "./format";
import { newId } from "./id";
import { throttle } from "./throttle";

describe("time formats", () => {
  it.each([
    [59.9, "00:59", "00:00:59"],
    [3599, "59:59", "00:59:59"],
    [3600, "1:00:00", "01:00:00"],
    [36000 + 61, "10:01:01", "10:01:01"],
    [-5, "00:00", "00:00:00"],
    [NaN, "00:00", "00:00:00"],
  ])("%s s → %s / %s", (seconds, short, long) => {
    expect(formatElapsed(seconds)).toBe(short);
    expect(formatElapsedLong(seconds)).toBe(long);
  });

  it("clock time is the local time of day", () => {
    expect(clockTime(new Date(2024, 0, 1, 7, 5, 9))).toBe("07:05:09");
  });
});

describe("throttle", () => {
  afterEach(() => vi.useRealTimers());

  it("runs once per interval with the latest arguments, never at once", () => {
    vi.useFakeTimers();
    const calls: [number, string][] = [];
    const t = throttle((arg: string) => calls.push([Date.now(), arg]), 100);
    const start = Date.now();
    t("a");
    vi.advanceTimersByTime(30);
    t("b");
    vi.advanceTimersByTime(30);
    t("c");
    expect(calls).toEqual([]);
    vi.advanceTimersByTime(40);
    expect(calls).toEqual([[start + 100, "c"]]);
    vi.advanceTimersByTime(50);
    t("d");
    vi.advanceTimersByTime(99);
    expect(calls).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(calls).toEqual([[start + 100, "c"], [start + 250, "d"]]);
  });

  it("cancel stops the pending run and forgets the arguments", () => {
    vi.useFakeTimers();
    const fn = vi.fn();
    const t = throttle(fn, 60);
    t(1);
    t.cancel();
    vi.advanceTimersByTime(200);
    expect(fn).not.toHaveBeenCalled();
    t(2);
    vi.advanceTimersByTime(60);
    expect(fn).toHaveBeenCalledExactlyOnceWith(2);
  });
});

describe("errorText", () => {
  const nullProto = Object.create(null);
  it.each([
    ["a native string", "активной записи нет", "активной записи нет"],
    ["an Error", new Error("сбой"), "сбой"],
    ["a TypeError", new TypeError("x is undefined"), "x is undefined"],
    ["a number", 42, "42"],
    ["null", null, "null"],
    ["undefined", undefined, "undefined"],
    ["an object", { code: 1 }, "[object Object]"],
    ["an object without a prototype", nullProto, "[object Object]"],
  ])("of %s", (_name, value, text) => {
    expect(errorText(value)).toBe(text);
  });
});

describe("newId", () => {
  it("is short lower-case base-36 and unique", () => {
    const ids = Array.from({ length: 1000 }, newId);
    expect(new Set(ids).size).toBe(1000);
    for (const id of ids.slice(0, 20)) expect(id).toMatch(/^[0-9a-z]{9,17}$/);
  });
});
