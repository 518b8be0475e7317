import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import type { AiStreamRequest, ChatReply } from "../bridge/types";
import type { TranscriptEntry } from "../session/records";
import { promptContext } from "../test-support/promptContext";
import { ANSWER_SYSTEM_PROMPT, IMAGE_DEFAULT_QUESTION, chooseAnswerMode, failedAnswerText, requestAnswer } from "./answers";
import type { StreamChat } from "./promptContext";

const FAST = "google/gemini-3.6-flash";
const VISION = "anthropic/claude-sonnet-5.5";
const ANALYTICAL = "anthropic/claude-opus-5.5";
const HAIKU = "anthropic/claude-haiku-5.5";

/** A question of exactly `n` characters without any deep keyword. */
const questionOf = (n: number) => "как дела ".repeat(40).slice(0, n - 1) + "?";
const png = (n: number) => `data:image/png;base64,SU1H${n}`;

const AUTO_ON =
  "Автоподсказки включены: после основного анализа, только если это уместно по контексту, можно добавить 1–2 коротких следующих действия или вопроса.";
const AUTO_OFF =
  "Автоподсказки выключены: не добавляй непрошеные советы; рекомендации давай только по прямому вопросу или если без них нельзя выполнить задачу.";
const countNote = (n: number) =>
  `Приложено изображений: ${n}. Рассматривай их как части одного контекста (например, экран в несколько кусков) и отвечай одним связным разбором.`;

describe("answer system prompt", () => {
  it("is the reference text byte for byte: 10 lines, the last two indented, no line feed at the end", () => {
    expect(ANSWER_SYSTEM_PROMPT).toBe(readFileSync(resolve(import.meta.dirname, "golden", "answer-system-prompt.txt"), "utf8"));
    const lines = ANSWER_SYSTEM_PROMPT.split("\n");
    expect(lines).toHaveLength(10);
    expect(lines.map((l) => l.startsWith("  "))).toEqual([...Array(8).fill(false), true, true]);
    expect(ANSWER_SYSTEM_PROMPT.endsWith("\n")).toBe(false);
  });
});

describe("chooseAnswerMode", () => {
  it.each<[string, string, boolean, string, boolean]>([
    ["319 characters", questionOf(319), false, FAST, true],
    ["320 characters", questionOf(320), false, ANALYTICAL, false],
    ["320 only with the blanks around it", `  ${questionOf(318)}  `, false, FAST, true],
    ["a keyword with a capital letter", "Пошагово объясни рекурсию", false, ANALYTICAL, false],
    ["a keyword in capitals", "ГЛУБОКИЙ АНАЛИЗ логов", false, ANALYTICAL, false],
    ["a keyword as the start of a word", "Какая архитектура у сервиса?", false, ANALYTICAL, false],
    ["an English keyword", "What is the Trade-Off here", false, ANALYTICAL, false],
    ["a keyword beats a screenshot", "найди ошибку в коде", true, ANALYTICAL, false],
    ["a short question with a screenshot", "Что здесь?", true, VISION, true],
    ["an empty question with screenshots", "", true, VISION, true],
    ["a short question", "Что такое CAP?", false, FAST, true],
  ])("%s", (_name, question, images, model, capThinking) => {
    expect(chooseAnswerMode(question, images)).toEqual({ model, capThinking });
  });
});

describe("requestAnswer", () => {
  function provider(deltas: string[], reply: Partial<ChatReply> = {}, failure?: unknown) {
    const requests: AiStreamRequest[] = [];
    const stream: StreamChat = async (request, onDelta) => {
      requests.push(request);
      for (const d of deltas) onDelta(d);
      if (failure !== undefined) throw failure;
      return { text: deltas.join(""), finish_reason: "stop", usage: { cost: 1.2 }, ...reply };
    };
    return { stream, requests };
  }

  it.each<[string, string | null, string, number, string, unknown]>([
    ["auto, 319 characters", "auto", questionOf(319), 0, FAST, { effort: "minimal" }],
    ["auto, 320 characters", "auto", questionOf(320), 0, ANALYTICAL, undefined],
    ["auto, a keyword", "auto", "Пошагово: как работает GC?", 0, ANALYTICAL, undefined],
    ["auto, one screenshot", "auto", "Что на экране?", 1, VISION, { effort: "low" }],
    ["empty slot, short", null, "Что такое CAP?", 0, FAST, { effort: "minimal" }],
    ["manual, short", HAIKU, "Что такое CAP?", 0, HAIKU, undefined],
    ["manual, screenshots", HAIKU, "Что на экране?", 2, HAIKU, undefined],
    ["manual, long", HAIKU, questionOf(400), 0, HAIKU, undefined],
    ["manual fast model", "openai/gpt-6-luna", "Что такое CAP?", 0, "openai/gpt-6-luna", undefined],
  ])("model and reasoning: %s", async (_name, slot, question, imageCount, model, reasoning) => {
    const { stream, requests } = provider(["Ответ"]);
    const images = Array.from({ length: imageCount }, (_, i) => png(i));
    await requestAnswer(slot, question, images, promptContext(), undefined, stream);
    const sent = requests[0];
    expect(sent.model).toBe(model);
    expect("reasoning" in sent).toBe(reasoning !== undefined);
    expect(sent.reasoning).toEqual(reasoning);
    expect(sent).toMatchObject({ temperature: 0.4, maxTokens: 3000 });
    expect(sent.jsonMode).toBeUndefined();
  });

  const transcript: TranscriptEntry[] = [
    { id: "1", at: "00:00:05", speaker: "student", text: "Как бы вы спроектировали очередь?" },
  ];

  it("without screenshots sends the context and the question as plain text", async () => {
    const { stream, requests } = provider(["Ответ"]);
    await requestAnswer("auto", "  Что такое backpressure?  ", [], promptContext({ transcript, targetRole: "Go" }), undefined, stream);
    expect(requests[0].messages).toEqual([
      { role: "system", content: `${ANSWER_SYSTEM_PROMPT}\n\nПостоянный контекст сессии:\nРоль/направление собеседования: Go` },
      {
        role: "user",
        content: "Последние реплики:\nСобеседник: Как бы вы спроектировали очередь?\n\nВопрос пользователя: Что такое backpressure?",
      },
    ]);
  });

  it("an empty question with two screenshots asks the default question with both notes, for the vision model", async () => {
    const { stream, requests } = provider(["Ответ"]);
    await requestAnswer("auto", "  ", [png(1), png(2)], promptContext({ autoSuggestEnabled: true }), undefined, stream);
    expect(requests[0].model).toBe(VISION);
    expect(requests[0].messages).toEqual([
      { role: "system", content: [{ type: "text", text: ANSWER_SYSTEM_PROMPT, cache_control: { type: "ephemeral" } }] },
      {
        role: "user",
        content: [
          { type: "text", text: [AUTO_ON, countNote(2), `Вопрос пользователя: ${IMAGE_DEFAULT_QUESTION}`].join("\n\n") },
          { type: "image_url", image_url: { url: png(1) } },
          { type: "image_url", image_url: { url: png(2) } },
        ],
      },
    ]);
  });

  it("five screenshots: the first four are sent and counted", async () => {
    const { stream, requests } = provider(["Ответ"]);
    const images = [1, 2, 3, 4, 5].map(png);
    await requestAnswer("google/gemini-3.8-flash", "Сравни", images, promptContext({ summary: "Про очереди" }), undefined, stream);
    const [system, user] = requests[0].messages;
    expect(system.content).toBe(ANSWER_SYSTEM_PROMPT);
    expect(user.content).toEqual([
      {
        type: "text",
        text: ["Краткое резюме предыдущей части:\nПро очереди", AUTO_OFF, countNote(4), "Вопрос пользователя: Сравни"].join("\n\n"),
      },
      ...[1, 2, 3, 4].map((n) => ({ type: "image_url", image_url: { url: png(n) } })),
    ]);
  });

  it("one screenshot gets the hints note and no count note", async () => {
    const { stream, requests } = provider(["Ответ"]);
    await requestAnswer("auto", "Что тут?", [png(1)], promptContext(), undefined, stream);
    const content = requests[0].messages[1].content as { type: string; text?: string }[];
    expect(content[0].text).toBe(`${AUTO_OFF}\n\nВопрос пользователя: Что тут?`);
  });

  it("an empty question without screenshots is sent as it is", async () => {
    const { stream, requests } = provider(["Ответ"]);
    await requestAnswer("auto", "", [], promptContext(), undefined, stream);
    expect(requests[0].messages[1].content).toBe("Вопрос пользователя: ");
  });

  it.each<[string, string[], string | null, string]>([
    ["a whole answer, trimmed", ["  Ответ", " целиком \n"], "stop", "Ответ целиком"],
    ["an answer cut by the limit", ["Начало ответа"], "length", "Начало ответа\n\n_…ответ обрезан лимитом модели._"],
  ])("returns %s with the usage and streams the text so far", async (_name, deltas, finish, expected) => {
    const { stream } = provider(deltas, { finish_reason: finish });
    const seen: string[] = [];
    const result = await requestAnswer("auto", "Вопрос", [], promptContext(), (t) => seen.push(t), stream);
    expect(result).toEqual({ text: expected, usage: { cost: 1.2 } });
    expect(seen).toEqual(deltas.map((_, i) => deltas.slice(0, i + 1).join("")));
  });

  it.each<[string, string | null, string]>([
    ["cut with no text", "length", "Модель израсходовала лимит ответа и не написала ничего. Переспросите короче или выберите другую модель."],
    ["empty", "stop", "Модель вернула пустой ответ. Попробуйте ещё раз."],
  ])("fails on a reply %s", async (_name, finish, message) => {
    const { stream } = provider([" \n"], { finish_reason: finish });
    await expect(requestAnswer("auto", "Вопрос", [], promptContext(), undefined, stream)).rejects.toThrow(message);
  });

  it("passes a failure of the stream on unchanged after the text that arrived", async () => {
    const failure = "Связь с Zenro оборвалась посреди ответа.";
    const { stream } = provider(["Первая ", "часть"], {}, failure);
    const seen: string[] = [];
    await expect(requestAnswer("auto", "Вопрос", [], promptContext(), (t) => seen.push(t), stream)).rejects.toBe(failure);
    expect(seen.at(-1)).toBe("Первая часть");
  });
});

describe("failedAnswerText", () => {
  it.each([
    ["Первая часть", "Связь оборвалась.", "Первая часть\n\n_…ответ оборвался: Связь оборвалась._"],
    ["", "Нет ключа.", "Ошибка: Нет ключа."],
    ["  \n", "Нет ключа.", "Ошибка: Нет ключа."],
  ])("%j after %j", (partial, message, expected) => {
    expect(failedAnswerText(partial, message)).toBe(expected);
  });
});
