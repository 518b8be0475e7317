/**
 * Whether the other side just put a question to the user: the text rules, the choice of lines
 * that are judged, the local classifier with the rules as its fallback, and the small counting
 * rules the hint scheduler relies on.
 *
 * The patterns run case-insensitive and without the Unicode flag, so `\b` would know only ASCII
 * letters: every word edge is spelled out as a lookbehind/lookahead over white space and
 * punctuation instead, which works the same around Cyrillic and Latin words.
 */
import { qdetectApi } from "../bridge/commands";
import type { TranscriptEntry } from "../session/records";

/** Shortest joined text that can be a question ("Как?" is, "Да?" is not). */
export const MIN_QUESTION_CHARS = 4;
/** How much of the other side's talk is judged at once. */
export const CANDIDATE_LIMIT = 400;
/** A user's reply of at most this many words ("ага", "да, да") does not end the candidates. */
export const INTERJECTION_MAX_WORDS = 2;
/** How long the local classifier may take before the rules decide. */
export const CLASSIFIER_TIMEOUT_MS = 900;

export const NEW_TALK_MIN_CHARS = 240;
export const NEW_TALK_MIN_ENTRIES = 2;
export const NEW_TALK_LONE_ENTRY_CHARS = 480;
export const NEW_TALK_MIN_GAP_MS = 60_000;

export const CONTEXT_MIN_CHARS = 80;
export const CONTEXT_MIN_ENTRIES = 3;

export type QuestionDetector = "heuristic" | "llm";

const RU_PHRASES =
  "почему|зачем|сколько|насколько|каким образом|подскажите|подскажи|расскажите|расскажи|объясните|объясни|" +
  "опишите|опиши|поясните|поясни|назовите|перечислите|приведите пример|можете ли|можешь ли|могли бы|мог бы вы|" +
  "правда ли|верно ли|есть ли|был ли|была ли|было ли|были ли|знаете ли|знаешь ли|умеете ли|приходилось ли|" +
  "доводилось ли|сталкивались ли|в ч[её]м разница|чем отличается|что если|а если";
const EN_PHRASES =
  "why|how many|how much|could you|can you|would you|tell me|explain|describe|walk me through|have you ever|" +
  "do you know|what if|what's the difference";
const RU_QUESTION_WORDS = "что|чем|чего|как|какой|какая|какие|какую|каком|когда|где|куда|откуда|кто|кем|кому|чей";
const EN_QUESTION_WORDS = "what|how|when|where|who|which|do|does|did|are|is|have|has|can|could|would|will";
const TRAILING_WORDS =
  "спасибо|благодарю|рад|рада|рады|понимаете|понимаешь|понимаю|знаете|знаешь|знаю|думаю|думаем|кажется|считаю|" +
  "считаем|говорил|говорила|говорили|сказал|сказала|сказали|видно|видим|вижу|ясно|понятно|важно|уверен|уверена|" +
  "уверены|надеюсь|помню|помните|заметил|заметила|заметили|слышал|слышали|то|так|потому|хорошо|отлично|здорово|" +
  "жаль|главное";

/** The Russian phrase rule, on the joined text. */
export const RU_PHRASE_RULE = new RegExp(`(?<=^|[\\s,«"(—-])(?:${RU_PHRASES})(?=$|[\\s,?.!…»")])`, "i");
/** The English phrase rule, on the joined text. */
export const EN_PHRASE_RULE = new RegExp(`(?<=^|[\\s,("])(?:${EN_PHRASES})(?=$|[\\s,?.!)])`, "i");
/** "Ну вы работали с Kafka": the line turns to the user and goes on for two more words. */
export const ADDRESS_RULE = /^(?:(?:а|и|ну|так|окей|хорошо)\s*)?(?:вы|ты|у вас|у тебя|вам|тебе)\s+\S+\s+\S+/i;
export const RU_QUESTION_WORD_RULE = new RegExp(
  `(?:^|[.?!…]\\s+)(?:[аи]\\s+)?(?:${RU_QUESTION_WORDS})(?=$|[\\s,?])`,
  "i",
);
export const EN_QUESTION_WORD_RULE = new RegExp(`(?:^|[.?!]\\s+)(?:${EN_QUESTION_WORDS})\\s`, "i");
/** "Как я уже говорил, …": a question word that only tells a story. */
export const NARRATION_RULE = /^(?:[аи]\s+)?(?:как|что)\s+(?:я|мы|уже|ты уже|вы уже)(?=$|[\s,])/i;
/** "Я думаю" / "что это правильно": the next line only finishes this one. */
export const TRAILING_WORD_RULE = new RegExp(`(?:^|\\s)(?:${TRAILING_WORDS})[,.…]?$`, "i");

/** True when the lines, read together, put a question to the user. */
export function looksLikeQuestion(texts: readonly string[]): boolean {
  const lines = texts.map((t) => t.trim()).filter((t) => t !== "");
  const joined = lines.join(" ");
  if (joined.length < MIN_QUESTION_CHARS) return false;
  if (joined.includes("?") || RU_PHRASE_RULE.test(joined) || EN_PHRASE_RULE.test(joined)) return true;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (ADDRESS_RULE.test(line)) return true;
    if (NARRATION_RULE.test(line)) continue;
    if (i > 0 && TRAILING_WORD_RULE.test(lines[i - 1])) continue;
    if (RU_QUESTION_WORD_RULE.test(line) || EN_QUESTION_WORD_RULE.test(line)) return true;
  }
  return false;
}

function wordCount(text: string): number {
  return text.split(/\s+/).filter((w) => w !== "").length;
}

/**
 * The other side's lines since the user's last real reply (three words or more), oldest first,
 * at most `limit` characters with one blank between them, but always at least the newest line.
 */
export function questionCandidates(
  transcript: readonly TranscriptEntry[],
  first: number,
  limit: number = CANDIDATE_LIMIT,
): string[] {
  const taken: string[] = [];
  let size = 0;
  for (let i = transcript.length - 1; i >= Math.max(0, first); i--) {
    const entry = transcript[i];
    const text = entry.text.trim();
    if (entry.marker || text === "") continue;
    if (entry.speaker === "coach") {
      if (wordCount(text) > INTERJECTION_MAX_WORDS) break;
      continue;
    }
    if (taken.length > 0 && size + taken.length + text.length > limit) break;
    taken.unshift(text);
    size += text.length;
  }
  return taken;
}

export interface ClassifierDeps {
  classify(text: string): Promise<unknown>;
  setTimer(callback: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

const defaultClassifierDeps: ClassifierDeps = {
  classify: (text) => qdetectApi.classify(text),
  setTimer: (callback, ms) => setTimeout(callback, ms),
  clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/**
 * With the "llm" detector the local classifier gets 900 ms; a late, failed or non-boolean answer
 * leaves the decision to the rules. A late answer is not waited for and is ignored.
 */
export async function detectQuestion(
  texts: readonly string[],
  detector: QuestionDetector,
  deps: ClassifierDeps = defaultClassifierDeps,
): Promise<boolean> {
  if (detector === "llm") {
    const verdict = await raceClassifier(texts.join(" "), deps);
    if (typeof verdict === "boolean") return verdict;
  }
  return looksLikeQuestion(texts);
}

function raceClassifier(text: string, deps: ClassifierDeps): Promise<unknown> {
  return new Promise((resolve) => {
    let settled = false;
    const finish = (value: unknown) => {
      if (settled) return;
      settled = true;
      deps.clearTimer(timer);
      resolve(value);
    };
    const timer = deps.setTimer(() => finish(undefined), CLASSIFIER_TIMEOUT_MS);
    let call: Promise<unknown>;
    try {
      call = deps.classify(text);
    } catch {
      call = Promise.resolve(undefined);
    }
    call.then(finish, () => finish(undefined));
  });
}

/** A budget of 0 is no limit. */
export function withinBudget(spent: number, budget: number): boolean {
  return budget === 0 || spent < budget;
}

/** Enough talk for a hint to be worth asking: 80 characters, or three lines. */
export function enoughContext(transcript: readonly TranscriptEntry[]): boolean {
  const lines = transcript.filter((e) => !e.marker);
  const chars = lines.reduce((sum, e) => sum + e.text.trim().length, 0);
  return chars >= CONTEXT_MIN_CHARS || lines.length >= CONTEXT_MIN_ENTRIES;
}

/**
 * Enough new talk since the last hint: 240 characters from `first` on (markers count as
 * entries), in two entries or 480 characters in one, and a minute since `lastHintAt`.
 */
export function accumulationDue(
  transcript: readonly TranscriptEntry[],
  first: number,
  lastHintAt: number,
  now: number,
): boolean {
  const fresh = transcript.slice(Math.max(0, first));
  const chars = fresh.reduce((sum, e) => sum + e.text.trim().length, 0);
  return (
    chars >= NEW_TALK_MIN_CHARS &&
    (fresh.length >= NEW_TALK_MIN_ENTRIES || chars >= NEW_TALK_LONE_ENTRY_CHARS) &&
    now - lastHintAt >= NEW_TALK_MIN_GAP_MS
  );
}
