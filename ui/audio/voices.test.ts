import { describe, expect, it } from "vitest";
import type { TranscriptEntry } from "../session/records";
import { applyVoiceRemap, lineVoice, parseVoiceRemap } from "./voices";

const line = (id: string, voice?: number, speaker: "student" | "coach" = "student"): TranscriptEntry => ({
  id,
  at: "00:00:01",
  speaker,
  text: id,
  ...(voice === undefined ? {} : { voice }),
});

describe("voice of a line", () => {
  it.each([
    [2, undefined, 2],
    [2, 1, 2],
    [undefined, 3, 3],
    [undefined, undefined, undefined],
    [0, 5, 0],
  ])("own %s, last %s → %s", (own, last, want) => {
    expect(lineVoice(own, last)).toBe(want);
  });
});

describe("remap payload", () => {
  it.each<[unknown, unknown]>([
    [{ from: 3, to: 1 }, { from: 3, to: 1 }],
    [{ from: 3 }, null],
    [{ from: "3", to: 1 }, null],
    [{ from: 2.5, to: 1 }, null],
    [{ from: -1, to: 1 }, null],
    [null, null],
    ["3→1", null],
  ])("%j → %j", (payload, want) => {
    expect(parseVoiceRemap(payload)).toEqual(want);
  });
});

describe("remapping voices", () => {
  const transcript = [line("a", 1), line("b", 3), line("c"), line("d", 3), line("e", undefined, "coach")];

  it.each([
    {
      what: "a named voice merged into an unnamed one gives it its name",
      names: { "3": "Анна" },
      last: 3,
      want: { names: { "1": "Анна" }, last: 1, changed: true },
    },
    {
      what: "a named voice merged into a named one keeps the target's name",
      names: { "3": "Анна", "1": "Борис" },
      last: 2,
      want: { names: { "1": "Борис" }, last: 2, changed: true },
    },
    {
      what: "an unnamed voice leaves the names alone",
      names: { "1": "Борис" },
      last: undefined,
      want: { names: { "1": "Борис" }, last: undefined, changed: false },
    },
    {
      what: "an empty target name counts as none",
      names: { "3": "Анна", "1": "" },
      last: 3,
      want: { names: { "1": "Анна" }, last: 1, changed: true },
    },
  ])("$what", ({ names, last, want }) => {
    const out = applyVoiceRemap({ transcript, speakerNames: names as Record<string, string>, lastVoice: last }, { from: 3, to: 1 });
    expect(out.transcript.map((e) => e.voice)).toEqual([1, 1, undefined, 1, undefined]);
    expect([out.speakerNames, out.lastVoice, out.namesChanged]).toEqual([want.names, want.last, want.changed]);
  });

  it("changes nothing in place", () => {
    const names = { "3": "Анна" };
    const before = JSON.stringify({ transcript, names });
    applyVoiceRemap({ transcript, speakerNames: names, lastVoice: 3 }, { from: 3, to: 1 });
    expect(JSON.stringify({ transcript, names })).toBe(before);
  });

  it("a voice nobody used keeps the same transcript", () => {
    const out = applyVoiceRemap({ transcript, speakerNames: {}, lastVoice: 1 }, { from: 7, to: 1 });
    expect(out.transcript).toBe(transcript);
  });
});
