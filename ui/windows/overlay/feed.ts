import type { AssistantAnswer, SuggestionItem } from "../../session/records";

export type FeedCard =
  | { kind: "batch"; key: string; atMs: number; items: SuggestionItem[] }
  | { kind: "answer"; key: string; atMs: number; answer: AssistantAnswer };

/** Cards the overlay keeps on screen: older ones are still in the control panel. */
export const FEED_LIMIT = 6;

const timeOf = (atMs: unknown) => (typeof atMs === "number" && Number.isFinite(atMs) ? atMs : 0);

/**
 * Hint items grouped into batches (by batch id, else by their time text) in the order each group
 * is first met, plus one card per answer; newest first, at most `FEED_LIMIT`. The sort is stable,
 * so a batch and an answer of the same moment keep batches first.
 */
export function buildOverlayFeed(items: readonly SuggestionItem[], answers: readonly AssistantAnswer[]): FeedCard[] {
  const groups = new Map<string, SuggestionItem[]>();
  for (const item of items) {
    const key = item.batch || item.at;
    const group = groups.get(key);
    if (group) group.push(item);
    else groups.set(key, [item]);
  }
  const cards: FeedCard[] = [];
  for (const [key, group] of groups) cards.push({ kind: "batch", key: `b-${key}`, atMs: timeOf(group[0].atMs), items: group });
  for (const answer of answers) cards.push({ kind: "answer", key: `a-${answer.id}`, atMs: timeOf(answer.atMs), answer });
  return cards.sort((a, b) => b.atMs - a.atMs).slice(0, FEED_LIMIT);
}

/** Key of the card that carries "Подробнее": the first batch card of the feed. */
export function newestBatchKey(feed: readonly FeedCard[]): string | null {
  return feed.find((c) => c.kind === "batch")?.key ?? null;
}
