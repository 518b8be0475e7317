/**
 * Answers to the user's own questions during a session, with up to four screenshots: the model
 * is chosen by the kind of question when the slot is on automatic choice, and the answer text
 * streams back as it grows.
 */
import { aiStream } from "../bridge/commands";
import type { ChatContentPart } from "../bridge/types";
import { ANALYTICAL_MODEL, AUTO_MODEL, FAST_MODEL, VISION_MODEL, reasoningFor, resolveModel, type SlotValue } from "./models";
import { buildContextParts, buildSystemMessage, type PromptContext, type StreamChat } from "./promptContext";

export const ANALYTICAL_LENGTH = 320;
export const MAX_IMAGES = 4;
export const ANSWER_MAX_TOKENS = 3000;
export const ANSWER_TEMPERATURE = 0.4;

/** Substrings of the lower-cased question that ask for a deep answer ("архитектур" covers its forms). */
export const DEEP_KEYWORDS: readonly string[] = [
  "глубокий анализ",
  "разбери подробно",
  "объясни подробно",
  "пошагово",
  "архитектур",
  "спроектируй",
  "system design",
  "root cause",
  "trade-off",
  "tradeoff",
  "временная сложность",
  "пространственная сложность",
  "сравни варианты",
  "найди причину",
  "найди ошибку",
  "оптимизируй",
];

export const ANSWER_SYSTEM_PROMPT = [
  "Ты — AI-ассистент для мок-собеседования, подготовки и согласованной поддержки во время созвона.",
  "Пользователь приложения задаёт тебе вопросы по ходу разговора — отвечай коротко, по делу и по-русски:",
  "несколько плотных абзацев или маркированный список, без воды и без длинных вступлений.",
  "Если приложено изображение (кусок экрана — интерфейс, код, текст, диаграмма или другое содержимое), главная задача — точно проанализировать его:",
  "- опиши только то, что действительно видно, распознай значимый текст, структуру и связи между элементами;",
  "- соотнеси изображение с вопросом пользователя и актуальным контекстом разговора, но не выдумывай невидимые детали;",
  "- сначала выполни явную инструкцию пользователя; советы и следующие действия добавляй только если пользователь их просит или они явно нужны по контексту;",
  "- если спросят об оригинальности/плагиате — дай осторожное мнение по косвенным признакам",
  "  (шаблонность, сходство с известными паттернами и UI-китами) и явно скажи, что без",
  "  реверс-поиска по интернету это лишь предположение, а не проверка.",
].join("\n");

export const IMAGE_DEFAULT_QUESTION =
  "Свяжи изображения с текущим разговором и дай то, что сейчас полезнее всего по контексту: если пользователь ведёт интервью и на экране материал собеседника (код, резюме, проект, диаграмма) — кратко разбери суть и предложи 2–3 конкретных вопроса по показанному; если это ответ на обсуждаемый вопрос — разбери по делу. Не пересказывай картинку ради пересказа.";

export const AUTO_HINTS_ON_NOTE =
  "Автоподсказки включены: после основного анализа, только если это уместно по контексту, можно добавить 1–2 коротких следующих действия или вопроса.";
export const AUTO_HINTS_OFF_NOTE =
  "Автоподсказки выключены: не добавляй непрошеные советы; рекомендации давай только по прямому вопросу или если без них нельзя выполнить задачу.";
export function imageCountNote(count: number): string {
  return `Приложено изображений: ${count}. Рассматривай их как части одного контекста (например, экран в несколько кусков) и отвечай одним связным разбором.`;
}

export const QUESTION_LEAD = "Вопрос пользователя: ";
export const ANSWER_TRUNCATED_NOTE = "_…ответ обрезан лимитом модели._";
export const ANSWER_EXHAUSTED_ERROR =
  "Модель израсходовала лимит ответа и не написала ничего. Переспросите короче или выберите другую модель.";
export const ANSWER_EMPTY_ERROR = "Модель вернула пустой ответ. Попробуйте ещё раз.";

export interface AnswerMode {
  model: string;
  /** Whether the request asks the model to keep its thinking short. */
  capThinking: boolean;
}

export interface AnswerResult {
  /** Markdown as the model wrote it, with the truncation note when it was cut. */
  text: string;
  usage: Record<string, unknown> | null;
}

/** Analytical for long or deep questions, vision with screenshots, fast otherwise. */
export function chooseAnswerMode(question: string, hasImages: boolean): AnswerMode {
  const text = question.trim().toLocaleLowerCase("ru-RU");
  if (text.length >= ANALYTICAL_LENGTH || DEEP_KEYWORDS.some((k) => text.includes(k))) {
    return { model: ANALYTICAL_MODEL, capThinking: false };
  }
  if (hasImages) return { model: VISION_MODEL, capThinking: true };
  return { model: FAST_MODEL, capThinking: true };
}

/**
 * Answers the user's question (or, with screenshots and no text, the default image question).
 * `onText` receives the whole answer so far after every delta; a failure of the stream is
 * rethrown unchanged.
 */
export async function requestAnswer(
  slot: SlotValue | undefined,
  question: string,
  images: readonly string[],
  context: PromptContext,
  onText?: (text: string) => void,
  stream: StreamChat = aiStream,
): Promise<AnswerResult> {
  const parts = buildContextParts(context);
  const attached = images.slice(0, MAX_IMAGES);
  const manual = slot != null && slot !== "" && slot !== AUTO_MODEL;
  const asked = question.trim();
  const mode = chooseAnswerMode(asked, attached.length > 0);
  const model = resolveModel(slot, mode.model);
  if (attached.length > 0) {
    parts.push(context.autoSuggestEnabled ? AUTO_HINTS_ON_NOTE : AUTO_HINTS_OFF_NOTE);
    if (attached.length >= 2) parts.push(imageCountNote(attached.length));
  }
  parts.push(QUESTION_LEAD + (asked === "" && attached.length > 0 ? IMAGE_DEFAULT_QUESTION : asked));
  const text = parts.join("\n\n");
  const content: string | ChatContentPart[] =
    attached.length === 0
      ? text
      : [{ type: "text", text }, ...attached.map((url): ChatContentPart => ({ type: "image_url", image_url: { url } }))];
  let received = "";
  const reply = await stream(
    {
      model,
      messages: [buildSystemMessage(ANSWER_SYSTEM_PROMPT, context, model), { role: "user", content }],
      temperature: ANSWER_TEMPERATURE,
      maxTokens: ANSWER_MAX_TOKENS,
      ...(!manual && mode.capThinking ? { reasoning: reasoningFor(model) } : {}),
    },
    (delta) => {
      received += delta;
      onText?.(received);
    },
  );
  const answer = reply.text.trim();
  const cut = reply.finish_reason === "length";
  if (answer === "") throw new Error(cut ? ANSWER_EXHAUSTED_ERROR : ANSWER_EMPTY_ERROR);
  return { text: cut ? `${answer}\n\n${ANSWER_TRUNCATED_NOTE}` : answer, usage: reply.usage };
}

/**
 * What an answer entry reads after its request failed: the text that had arrived with a note
 * that it broke off, or the error alone when nothing arrived.
 */
export function failedAnswerText(partial: string, message: string): string {
  return partial.trim() === "" ? `Ошибка: ${message}` : `${partial}\n\n_…ответ оборвался: ${message}_`;
}
