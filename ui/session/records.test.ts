import { describe, expect, it } from "vitest";
import {
  isValidSessionId,
  markerEntry,
  newSuggestionBatch,
  pendingAnswer,
  roundRub,
  sessionIdFor,
  sessionTitle,
  speakerLabel,
  storedAnswers,
  suggestionItems,
  transcriptEntry,
} from "./records";

describe("session ids", () => {
  it.each([
    ["session-1718000000000", true],
    ["2024-06-10_12-00-00-2", true],
    ["a".repeat(80), true],
    ["a".repeat(81), false],
    ["", false],
    ["сессия", false],
    ["a b", false],
    ["../x", false],
    [42, false],
  ])("%s is valid: %s", (id, ok) => {
    expect(isValidSessionId(id)).toBe(ok);
  });

  it("is made from the start time", () => {
    expect(sessionIdFor(1718000000000)).toBe("session-1718000000000");
    expect(isValidSessionId(sessionIdFor(Date.now()))).toBe(true);
  });

  it("titles with the ru-RU day, month and time", () => {
    const start = new Date(2024, 5, 10, 9, 5).getTime();
    expect(sessionTitle(start)).toMatch(/^Сессия 10 июня(,| в) 09:05$/);
  });
});

describe("entries", () => {
  it("the user's lines never carry a voice; the other side's keep theirs", () => {
    expect(transcriptEntry(65, "coach", "Привет", 2)).not.toHaveProperty("voice");
    expect(transcriptEntry(65, "student", "Расскажите о себе", 2)).toMatchObject({ at: "00:01:05", speaker: "student", voice: 2 });
    expect(transcriptEntry(3725, "student", "x")).not.toHaveProperty("voice");
    expect(transcriptEntry(3725, "student", "x").at).toBe("01:02:05");
  });

  it("a marker line is an empty line of the user", () => {
    expect(markerEntry(10)).toMatchObject({ at: "00:00:10", speaker: "coach", text: "", marker: "suggestion" });
  });

  it("hint items share the batch and are numbered from 0", () => {
    const batch = newSuggestionBatch(new Date(2024, 0, 1, 14, 3, 7));
    const items = suggestionItems(batch, ["Первое", "Второе"]);
    expect(items.map((i) => i.id)).toEqual([`${batch.batch}-0`, `${batch.batch}-1`]);
    expect(items.every((i) => i.at === "14:03:07" && i.batch === batch.batch && i.atMs === batch.atMs)).toBe(true);
  });

  it("stored answers are the finished ones, without previews", () => {
    const done = { ...pendingAnswer("Что на скрине?", ["data:image/png;base64,AA", "data:image/png;base64,BB"]), pending: false, answer: "Это график" };
    const running = pendingAnswer("Ещё?", []);
    const stored = storedAnswers([done, running]);
    expect(stored).toHaveLength(1);
    expect(stored[0]).not.toHaveProperty("imagePreviews");
    expect(stored[0]).toMatchObject({ hasImage: true, imageCount: 2, answer: "Это график" });
  });

  it.each([
    [12.3456, 12.35],
    [0.005, 0.01],
    [0, 0],
    [99.994, 99.99],
  ])("spend %s is stored as %s", (value, stored) => {
    expect(roundRub(value)).toBe(stored);
  });

  it.each([
    [{ speaker: "coach" as const }, "Вы"],
    [{ speaker: "student" as const, voice: 2 }, "Иван"],
    [{ speaker: "student" as const, voice: 3 }, "Спикер 3"],
    [{ speaker: "student" as const }, "Собеседник"],
  ])("speaker label of %o is %s", (entry, label) => {
    expect(speakerLabel(entry, { "2": "Иван" })).toBe(label);
  });
});
