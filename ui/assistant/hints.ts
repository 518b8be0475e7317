/**
 * Hints: two or three short lines the user can say or ask next. The request streams; the items
 * are read out of the growing reply so the overlay can show them as they arrive, and the
 * finished reply, which should be one JSON object, is read with fallbacks when it is not.
 */
import { aiStream } from "../bridge/commands";
import { FAST_MODEL, reasoningFor, resolveModel, type SlotValue } from "./models";
import { buildContextParts, buildSystemMessage, type PromptContext, type StreamChat } from "./promptContext";

export const SUMMARY_LIMIT = 600;
export const HINT_MAX_TOKENS = 2000;
export const HINT_TEMPERATURE = 0.5;
export const MAX_HINT_ITEMS = 3;
/** Lines of a plain-text reply outside this length are not taken as items. */
export const LINE_ITEM_MIN_CHARS = 8;
export const LINE_ITEM_MAX_CHARS = 240;

export const EMPTY_TRANSCRIPT_PART = "Транскрипт пока пуст.";
export const HINT_TASK_PART = "Обнови резюме и предложи следующие уточняющие вопросы.";
export const HINTS_TRUNCATED_ERROR = "Модель не уложилась в лимит ответа — подсказки пришли обрывком. Попробуйте ещё раз.";
export const HINTS_EMPTY_ERROR = "Zenro вернула ответ без подсказок. Попробуйте ещё раз.";

export const HINT_SYSTEM_PROMPT = [
  "Ты — AI-ассистент для мок-собеседования, подготовки и согласованной поддержки во время созвона. В разговоре две стороны:",
  "«Вы» — тот, кто пользуется приложением (его микрофон), и «Собеседник» — второй участник (звук с его стороны).",
  "На основе транскрипта и заметок дай 2–3 коротких пункта: что пользователю сказать или спросить дальше.",
  "Правила:",
  "- СНАЧАЛА определи роль пользователя из «Контекста созвона» и хода разговора: он собеседует",
  "  (представляет компанию/вакансию) или его собеседуют. Держись этой роли ЖЁСТКО. Все пункты —",
  "  реплики самого пользователя, обращённые к собеседнику. Никогда не предлагай пользователю",
  "  спрашивать про его собственную компанию, команду или вакансию — это выворачивание ролей",
  "  (пример ошибки: пользователь собеседует от AlphaBank, а подсказка — «спросите, как в AlphaBank",
  "  устроены процессы»).",
  "- Работай с ПОСЛЕДНЕЙ обсуждаемой темой. Если разговор перешёл к новому проекту/кейсу — все пункты",
  "  только о нём; к уже закрытым темам не возвращайся, даже если они есть в резюме.",
  "- Если последняя реплика собеседника — вопрос, адресованный пользователю, первым пунктом дай прямой",
  "  ответ на него одной фразой, без разгона; вторым — пример или механизм, который этот ответ",
  "  подкрепляет; третьим — уточняющий вопрос, если он уместен, иначе ещё один тезис ответа.",
  "- Иначе предложи 2–3 точных уточняющих вопроса, чтобы глубже раскрыть текущую тему; опирайся на",
  "  конкретные слова собеседника из транскрипта.",
  "- Если в заметках есть темы или вопросы, которые ещё не прозвучали — предложи их (можно короче и точнее",
  "  переформулировать) в подходящий момент.",
  "- НИКОГДА не пересказывай и не цитируй транскрипт пунктами: пункты — только о следующем шаге.",
  "- Пункт читают боковым зрением посреди разговора и произносят сразу. Поэтому каждый пункт —",
  "  законченная фраза, которую можно сказать как есть: одна мысль, не заголовок и не список слов",
  "  через запятую. Без вступлений («Отличный вопрос»), без «стоит отметить», «важно понимать»,",
  "  «как известно». Термины оставляй, канцелярит убирай.",
  "- Пиши по-русски, если разговор по-русски.",
  "- Обнови краткое резюме разговора: максимум 600 символов, ТЕКУЩАЯ тема — первой, потом решения и",
  "  незакрытые вопросы прошлых тем.",
  "- Ответ — СТРОГО один JSON-объект без markdown, без текста до и после, ключ questions первым:",
  "  {\"questions\":[\"...\",\"...\",\"...\"],\"summary\":\"...\"}",
  "- В questions РОВНО 3 пункта (в крайнем случае 2), без нумерации, каждый не длиннее 20 слов",
  "  (около 150 символов): длиннее за секунду не прочитать.",
  "  Даже если реплик мало — всё равно дай не меньше 2 осмысленных пунктов, не один.",
].join("\n");

export interface HintResult {
  questions: string[];
  summary: string;
  /** The provider's usage object, for cost accounting. */
  usage: Record<string, unknown> | null;
}

/**
 * Asks for hints about the session so far. `onPartial` gets the items read from the stream
 * whenever that list changes; a failure of the stream is rethrown unchanged.
 */
export async function requestHints(
  slot: SlotValue | undefined,
  context: PromptContext,
  onPartial?: (items: string[]) => void,
  stream: StreamChat = aiStream,
): Promise<HintResult> {
  const model = resolveModel(slot, FAST_MODEL);
  const parts = buildContextParts(context);
  if (parts.length === 0) parts.push(EMPTY_TRANSCRIPT_PART);
  parts.push(HINT_TASK_PART);
  let received = "";
  let reported: string[] = [];
  const reply = await stream(
    {
      model,
      messages: [buildSystemMessage(HINT_SYSTEM_PROMPT, context, model), { role: "user", content: parts.join("\n\n") }],
      temperature: HINT_TEMPERATURE,
      maxTokens: HINT_MAX_TOKENS,
      jsonMode: true,
      reasoning: reasoningFor(model),
    },
    (delta) => {
      received += delta;
      if (!onPartial) return;
      const items = parseHintsLive(received);
      if (items.length === 0 || sameItems(items, reported)) return;
      reported = items;
      onPartial(items);
    },
  );
  const truncated = reply.finish_reason === "length";
  const { questions, summary } = parseHintsFinal(reply.text, context.summary, truncated);
  if (questions.length === 0) throw new Error(truncated ? HINTS_TRUNCATED_ERROR : HINTS_EMPTY_ERROR);
  return { questions, summary, usage: reply.usage };
}

function sameItems(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((item, i) => item === b[i]);
}

/** A list marker only: a run of bullets, hyphens or asterisks, or "1." / "12)" before a blank. */
const LIST_MARKER = /^(?:[•*-]+|\d{1,2}[.)](?=\s|$))/;
const TRAILING_SEPARATORS = /[,;]+$/;

/**
 * One item as it is shown: without a list marker, trailing commas and semicolons, or the
 * quotes around it. A number that is part of the text ("5 лет в продакшене", "2024: …") stays.
 */
export function cleanHintItem(raw: string): string {
  let text = raw.trim().replace(LIST_MARKER, "").trim();
  text = text.replace(TRAILING_SEPARATORS, "").trim();
  if (
    (text.startsWith('"') && text.endsWith('"')) ||
    (text.startsWith("«") && text.endsWith("»")) ||
    (text.startsWith("'") && text.endsWith("'"))
  ) {
    text = text.slice(1, -1).trim();
  }
  return text;
}

const LIVE_ITEMS_KEY = /"questions"\s*:\s*\[/;
const SIMPLE_ESCAPES: Readonly<Record<string, string>> = {
  n: "\n",
  t: "\t",
  r: "\r",
  b: "\b",
  f: "\f",
  '"': '"',
  "\\": "\\",
  "/": "/",
};
const HEX4 = /^[0-9a-fA-F]{4}$/;

/**
 * The items of a reply that is still streaming: the finished ones and, last, the one being
 * written. Escapes are decoded as JSON does; an escape cut by the end of the text ends the
 * item being written there.
 */
export function parseHintsLive(text: string): string[] {
  const key = LIVE_ITEMS_KEY.exec(text);
  if (!key) return [];
  const items: string[] = [];
  let i = key.index + key[0].length;
  while (i < text.length && items.length < MAX_HINT_ITEMS) {
    const c = text[i];
    if (c === "]") break;
    i++;
    if (c !== '"') continue;
    let value = "";
    let closed = false;
    while (i < text.length) {
      const ch = text[i];
      if (ch === '"') {
        closed = true;
        i++;
        break;
      }
      if (ch !== "\\") {
        value += ch;
        i++;
        continue;
      }
      if (i + 1 >= text.length) break;
      const escaped = text[i + 1];
      if (escaped === "u") {
        const hex = text.slice(i + 2, i + 6);
        if (!HEX4.test(hex)) break;
        value += String.fromCharCode(parseInt(hex, 16));
        i += 6;
        continue;
      }
      value += SIMPLE_ESCAPES[escaped] ?? escaped;
      i += 2;
    }
    if (closed) {
      const item = cleanHintItem(value);
      if (item) items.push(item);
      continue;
    }
    // The item being written: half of a surrogate pair is not shown until its other half comes.
    const item = cleanHintItem(value.trimStart().replace(/[\uD800-\uDBFF]$/, ""));
    if (item) items.push(item);
    break;
  }
  return items;
}

function firstChars(text: string, limit: number): string {
  const chars = Array.from(text);
  return chars.length <= limit ? text : chars.slice(0, limit).join("");
}

const LEADING_FENCE = /^```(?:json)?\s*/i;
const TRAILING_FENCE = /\s*```$/;
const PATTERN_ITEMS_KEY = /"questions"\s*:\s*\[/i;
const STRING_LITERAL = /"(?:[^"\\]|\\.)*"/g;
const NOISE_ONLY = /^[{}[\]",:\s]*$/;
const NOISE_KEY = /^["'{]*\s*(?:questions|summary)["']*\s*:/i;

/**
 * The items and summary of a finished reply: as JSON; else the complete strings of its
 * "questions" array; else, unless the reply was cut, its plain lines. The previous summary is
 * kept whenever the reply does not carry a new one.
 */
export function parseHintsFinal(
  reply: string,
  previousSummary: string,
  truncated: boolean,
): { questions: string[]; summary: string } {
  const text = reply.trim().replace(LEADING_FENCE, "").replace(TRAILING_FENCE, "");

  const open = text.indexOf("{");
  const close = text.lastIndexOf("}");
  const json = open >= 0 && close > open ? text.slice(open, close + 1) : text;
  let parsed: unknown;
  try {
    parsed = JSON.parse(json);
  } catch {
    parsed = undefined;
  }
  if (parsed !== null && typeof parsed === "object" && Array.isArray((parsed as { questions?: unknown }).questions)) {
    const { questions, summary } = parsed as { questions: unknown[]; summary?: unknown };
    const items = questions
      .filter((q): q is string => typeof q === "string")
      .map(cleanHintItem)
      .filter((q) => q !== "")
      .slice(0, MAX_HINT_ITEMS);
    if (items.length > 0) {
      const kept = typeof summary === "string" ? summary.trim() : previousSummary;
      return { questions: items, summary: firstChars(kept, SUMMARY_LIMIT) };
    }
  }

  const key = PATTERN_ITEMS_KEY.exec(text);
  if (key) {
    const rest = text.slice(key.index + key[0].length);
    const end = rest.indexOf("]");
    const list = end >= 0 ? rest.slice(0, end) : rest;
    const items: string[] = [];
    for (const literal of list.match(STRING_LITERAL) ?? []) {
      let decoded: unknown;
      try {
        decoded = JSON.parse(literal);
      } catch {
        continue;
      }
      const item = cleanHintItem(String(decoded));
      if (item) items.push(item);
      if (items.length === MAX_HINT_ITEMS) break;
    }
    if (items.length > 0) return { questions: items, summary: previousSummary };
  }

  if (truncated) return { questions: [], summary: previousSummary };

  const lines = text
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "" && !isJsonNoise(line) && !(line.startsWith('"') && !line.endsWith('"')))
    .map(cleanHintItem)
    .filter((line) => line.length >= LINE_ITEM_MIN_CHARS && line.length <= LINE_ITEM_MAX_CHARS)
    .slice(0, MAX_HINT_ITEMS);
  return { questions: lines, summary: previousSummary };
}

function isJsonNoise(line: string): boolean {
  return NOISE_ONLY.test(line) || NOISE_KEY.test(line) || line.startsWith("{");
}
