import { describe, expect, it } from "vitest";
import type { TranscriptEntry } from "../../session/records";
import {
  appendTranscript,
  hidesSystemPointer,
  nearBottom,
  parseFontScale,
  readStoredFontScale,
  readSuggestionState,
  remapVoices,
  rootFontSize,
  snipCount,
  snipLabel,
  speakerLabel,
  stepFontScale,
  storeFontScale,
} from "./state";

const line = (n: number, extra: Partial<TranscriptEntry> = {}): TranscriptEntry => ({
  id: String(n),
  at: "00:00:01",
  speaker: "student",
  text: `t${n}`,
  ...extra,
});

describe("overlay transcript", () => {
  it("keeps the last 40 lines and empties on null", () => {
    let list: TranscriptEntry[] = [];
    for (let n = 1; n <= 41; n++) list = appendTranscript(list, line(n));
    expect(list).toHaveLength(40);
    expect(list[0].id).toBe("2");
    expect(list[39].id).toBe("41");
    expect(appendTranscript(list, null)).toEqual([]);
  });

  it("moves lines of one voice to another and leaves the rest", () => {
    const list = [line(1, { voice: 2 }), line(2, { voice: 3 }), line(3, { speaker: "coach" })];
    expect(remapVoices(list, 2, 3).map((e) => e.voice)).toEqual([3, 3, undefined]);
    expect(remapVoices(list, 9, 3)).toBe(list);
    expect(remapVoices(list, 2, "x")).toBe(list);
  });

  it.each<[string, TranscriptEntry, Record<string, string>, string]>([
    ["the user", line(1, { speaker: "coach" }), {}, "Вы:"],
    ["a named voice", line(1, { voice: 2 }), { "2": "Анна" }, "Анна:"],
    ["an unnamed voice", line(1, { voice: 3 }), { "2": "Анна" }, "Спикер 3:"],
    ["a blank name", line(1, { voice: 2 }), { "2": "  " }, "Спикер 2:"],
    ["the other side without a voice", line(1), {}, "Собеседник:"],
  ])("labels %s", (_name, entry, names, label) => {
    expect(speakerLabel(entry, names)).toBe(label);
  });
});

describe("suggestion state and screenshot count", () => {
  const a = { id: "a-0", at: "", atMs: 1, batch: "a", text: "A" };
  const b = { id: "b-0", at: "", atMs: 2, batch: "b", text: "B" };
  it.each<[string, unknown, { items: unknown[]; generating: boolean; auto: boolean }]>([
    ["the streamed log wins", { items: [a], log: [b], generating: true, auto: true }, { items: [b], generating: true, auto: true }],
    ["items when there is no log", { items: [a], generating: false, auto: 0 }, { items: [a], generating: false, auto: false }],
    ["an empty log is still the log", { items: [a], log: [], auto: "yes" }, { items: [], generating: false, auto: true }],
    ["nothing usable", null, { items: [], generating: false, auto: false }],
  ])("%s", (_name, payload, expected) => {
    expect(readSuggestionState(payload)).toEqual(expected);
  });

  it.each<[unknown, number]>([[3, 3], [0, 0], ["2", 0], [null, 0], [Number.NaN, 0]])("count of %s is %s", (payload, n) => {
    expect(snipCount(payload)).toBe(n);
  });

  it.each([[1, "Скриншот прикреплён"], [2, "Скриншоты: 2/4"], [4, "Скриншоты: 4/4"]])("%s screenshots read %s", (n, text) => {
    expect(snipLabel(n)).toBe(text);
  });
});

describe("font scale", () => {
  it.each<[string | null, number]>([
    [null, 1],
    ["", 1],
    ["1.3", 1.3],
    ["0.8", 0.8],
    ["1.6", 1.6],
    ["2", 1],
    ["0.5", 1],
    ["abc", 1],
    ["Infinity", 1],
  ])("stored %j reads as %s", (stored, scale) => {
    expect(parseFontScale(stored)).toBe(scale);
  });

  it.each<[number, 1 | -1, number]>([
    [1, 1, 1.1],
    [1.1, 1, 1.2],
    [1.6, 1, 1.6],
    [1.55, 1, 1.6],
    [1.25, 1, 1.35],
    [0.8, -1, 0.8],
    [0.9, -1, 0.8],
    [1, -1, 0.9],
  ])("%s stepped %s gives %s", (scale, dir, next) => {
    expect(stepFontScale(scale, dir)).toBe(next);
  });

  it("sizes the root in per cent", () => {
    expect(rootFontSize(1.1)).toBe("110%");
    expect(rootFontSize(0.8)).toBe("80%");
  });

  it("survives a storage that throws", () => {
    const broken = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("quota");
      },
    };
    expect(readStoredFontScale(broken)).toBe(1);
    expect(() => storeFontScale(broken, 1.2)).not.toThrow();
  });
});

describe("scrolling and pointer", () => {
  it.each([
    [1000, 500, 421, true],
    [1000, 500, 420, false],
    [300, 0, 300, true],
  ])("height %s, top %s, client %s near the bottom: %s", (h, t, c, near) => {
    expect(nearBottom(h, t, c)).toBe(near);
  });

  it.each([
    [true, false, true],
    [false, false, false],
    [true, true, false],
    [false, true, false],
  ])("protection %s, click-through %s hides the pointer: %s", (p, c, hidden) => {
    expect(hidesSystemPointer(p, c)).toBe(hidden);
  });
});
