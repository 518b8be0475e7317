import { describe, expect, it } from "vitest";
import type { StorageArea } from "../../../bridge/types";
import { canClearArea, formatBytes, storageAreaLook, storageBarSegments, totalBytes } from "./storage";

describe("byte formatting", () => {
  it.each([
    [0, "0 Б"],
    [1023, "1023 Б"],
    [1024, "1 КБ"],
    [1536, "2 КБ"],
    [1_048_575, "1024 КБ"],
    [1_048_576, "1 МБ"],
    [5_242_880, "5 МБ"],
    [1_073_741_823, "1024 МБ"],
    [1_073_741_824, "1.00 ГБ"],
    [1_610_612_736, "1.50 ГБ"],
    [5 * 1024 ** 4, "5120.00 ГБ"],
  ])("%i bytes read %s", (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });
});

const area = (id: string, bytes: number): StorageArea => ({ id, path: `/data/${id}`, bytes }) as StorageArea;

describe("storage usage bar", () => {
  it.each([
    [
      "shares of the total in list order",
      [area("videos", 600), area("transcripts", 100), area("history", 200), area("models", 100)],
      ["videos #14b8a6 60", "transcripts #8b5cf6 10", "history #ec4899 20", "models #f59e0b 10"],
    ],
    ["no segment for an empty area", [area("videos", 0), area("models", 3), area("logs", 1)], ["models #f59e0b 75", "logs #64748b 25"]],
    ["an empty bar when every area is empty", [area("videos", 0), area("logs", 0)], []],
    ["an empty bar for no areas", [], []],
    ["an area it does not know in the grey of others", [area("cache", 1), area("videos", 1)], ["cache #64748b 50", "videos #14b8a6 50"]],
    ["a negative or broken count as empty", [area("videos", -5), area("models", Number.NaN), area("logs", 2)], ["logs #64748b 100"]],
  ])("%s", (_, areas, expected) => {
    expect(storageBarSegments(areas).map((s) => `${s.id} ${s.color} ${+s.percent.toFixed(4)}`)).toEqual(expected);
  });

  it("adds up to the whole bar", () => {
    const segments = storageBarSegments([area("videos", 1), area("history", 1), area("models", 1)]);
    expect(segments.reduce((sum, s) => sum + s.percent, 0)).toBeCloseTo(100, 10);
  });

  it.each([
    [[area("videos", 1_073_741_824), area("models", 536_870_912)], "1.50 ГБ"],
    [[area("videos", 0), area("logs", 0)], "0 Б"],
  ])("totals %j as %s", (areas, text) => {
    expect(formatBytes(totalBytes(areas))).toBe(text);
  });
});

describe("storage rows", () => {
  it.each([
    ["videos", "Видео", "video", "#14b8a6"],
    ["transcripts", "Транскрипты", "transcripts", "#8b5cf6"],
    ["history", "История сессий", "history", "#ec4899"],
    ["models", "Модели", "models", "#f59e0b"],
    ["logs", "Логи записи", "logs", "#64748b"],
    ["cache", "cache", "disk", "#64748b"],
    ["toString", "toString", "disk", "#64748b"],
  ])("%s is shown as %s", (id, label, icon, color) => {
    expect(storageAreaLook(id)).toEqual({ label, icon, color });
  });

  it.each([
    [area("logs", 10), true],
    [area("logs", 0), false],
    [area("videos", 10), false],
  ])("offers clearing for %j: %s", (a, offered) => {
    expect(canClearArea(a)).toBe(offered);
  });
});
