import { describe, expect, it } from "vitest";
import { firstRunOpen, updateBarPercent, WHATS_NEW, whatsNewFor } from "./whatsNew";

describe("whatsNewFor", () => {
  const versions = (list: { version: string }[]) => list.map((e) => e.version);
  it.each([
    ["macOS", { os: "macos" }, ["2.3.3", "2.3.1", "2.3.0", "2.3.0", "2.2.0", "2.2.0", "2.1.0"], "Можно снова выбирать"],
    ["Linux", { os: "linux" }, ["2.3.3", "2.3.3", "2.3.1", "2.3.0", "2.3.0", "2.2.0", "2.1.0"], "Whisper убран"],
    ["no information yet", null, ["2.3.3", "2.3.3", "2.3.1", "2.3.0", "2.3.0", "2.2.0", "2.1.0"], "Список микрофонов"],
  ])("on %s holds the unmarked entries and that system's", (_n, platform, expected, sample) => {
    const list = whatsNewFor({ phase: "idle" }, platform);
    expect(versions(list)).toEqual(expected);
    expect(list.some((e) => e.notes.startsWith(sample))).toBe(true);
    expect(list.every((e) => !e.pending && e.date)).toBe(true);
  });

  it.each([
    ["notes", "Новое **важное**", true],
    ["blank notes", "  \n ", false],
  ])("a downloaded update with %s", (_n, notes, pending) => {
    const list = whatsNewFor({ phase: "ready", version: "2.7.0", notes }, null);
    expect(list[0].pending === true).toBe(pending);
    if (pending) expect(list[0]).toEqual({ version: "2.7.0", notes, pending: true });
    expect(list.length).toBe(pending ? 8 : 7);
  });

  it("an update still downloading adds nothing", () => {
    expect(whatsNewFor({ phase: "downloading", version: "2.7.0", progress: 0.5 }, null)).toHaveLength(7);
  });

  it("every built-in entry has notes", () => {
    expect(WHATS_NEW.every((e) => e.notes.trim().length > 0)).toBe(true);
  });
});

describe("update bar fill", () => {
  it.each([
    [0, 4],
    [0.01, 4],
    [0.04, 4],
    [0.046, 5],
    [0.5, 50],
    [1, 100],
  ])("progress %d fills %d%%", (progress, percent) => expect(updateBarPercent(progress)).toBe(percent));
});

describe("first-run setup", () => {
  it.each([
    [false, false, [], false],
    [true, false, [], true],
    [true, true, [], false],
    [true, true, [{ id: "stt" }], true],
    [false, true, [{ id: "stt" }], false],
  ])("ready %s, seen %s, missing %j → open %s", (ready, seen, missing, open) => {
    expect(firstRunOpen(ready, seen, missing)).toBe(open);
  });
});
