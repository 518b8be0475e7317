import { describe, expect, it } from "vitest";
import type { AssistantAnswer, SuggestionItem } from "../../session/records";
import { buildOverlayFeed, newestBatchKey } from "./feed";

const item = (batch: string, atMs: number | undefined, text: string, at = "10:00:00"): SuggestionItem =>
  ({ id: `${batch}-${text}`, at, atMs, batch, text }) as SuggestionItem;
const answer = (id: string, atMs: number | undefined): AssistantAnswer =>
  ({ id, at: "10:00:00", atMs, question: `q${id}`, answer: "", pending: false, hasImage: false, imageCount: 0 }) as AssistantAnswer;

const shape = (items: SuggestionItem[], answers: AssistantAnswer[] = []) =>
  buildOverlayFeed(items, answers).map((c) => (c.kind === "batch" ? `${c.key}:${c.items.map((i) => i.text).join("")}` : c.key));

describe("overlay feed", () => {
  it.each<[string, SuggestionItem[], AssistantAnswer[], string[]]>([
    ["nothing", [], [], []],
    ["one batch keeps its items in order", [item("x", 5, "a"), item("x", 5, "b")], [], ["b-x:ab"]],
    ["batches newest first", [item("x", 1, "a"), item("y", 2, "b")], [], ["b-y:b", "b-x:a"]],
    ["interleaved items group by batch as first met", [item("x", 1, "a"), item("y", 2, "b"), item("x", 1, "c")], [], ["b-y:b", "b-x:ac"]],
    [
      "items without a batch group by their time text",
      [{ ...item("", 3, "a", "10:00:03") }, { ...item("", 3, "b", "10:00:03") }, { ...item("", 4, "c", "10:00:04") }],
      [],
      ["b-10:00:04:c", "b-10:00:03:ab"],
    ],
    ["a batch takes its first item's time", [item("x", 1, "a"), item("x", 9, "b"), item("y", 5, "c")], [], ["b-y:c", "b-x:ab"]],
    ["answers mix in by time", [item("x", 10, "a"), item("y", 30, "b")], [answer("1", 20), answer("2", 40)], ["a-2", "b-y:b", "a-1", "b-x:a"]],
    ["equal times keep batches before answers", [item("x", 10, "a")], [answer("1", 10)], ["b-x:a", "a-1"]],
    ["missing times count as 0", [item("x", undefined, "a")], [answer("1", undefined), answer("2", 1)], ["a-2", "b-x:a", "a-1"]],
  ])("%s", (_name, items, answers, expected) => {
    expect(shape(items, answers)).toEqual(expected);
  });

  it("keeps the six newest of seven batches", () => {
    const items = [1, 2, 3, 4, 5, 6, 7].map((n) => item(`b${n}`, n * 1000, String(n)));
    const feed = buildOverlayFeed(items, []);
    expect(feed.map((c) => c.key)).toEqual(["b-b7", "b-b6", "b-b5", "b-b4", "b-b3", "b-b2"]);
    expect(newestBatchKey(feed)).toBe("b-b7");
  });

  it("gives the expand button to the newest batch even below a newer answer", () => {
    const feed = buildOverlayFeed([item("old", 1, "a"), item("new", 2, "b")], [answer("1", 3)]);
    expect(newestBatchKey(feed)).toBe("b-new");
    expect(newestBatchKey(buildOverlayFeed([], [answer("1", 3)]))).toBeNull();
  });

  it("lets answers push every batch out at the limit", () => {
    const answers = [1, 2, 3, 4, 5, 6].map((n) => answer(String(n), 100 + n));
    const feed = buildOverlayFeed([item("x", 1, "a")], answers);
    expect(feed).toHaveLength(6);
    expect(newestBatchKey(feed)).toBeNull();
  });
});
