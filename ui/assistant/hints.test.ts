import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import type { AiStreamRequest, ChatReply } from "../bridge/types";
import type { TranscriptEntry } from "../session/records";
import { promptContext } from "../test-support/promptContext";
import {
  HINT_SYSTEM_PROMPT,
  cleanHintItem,
  parseHintsFinal,
  parseHintsLive,
  requestHints,
} from "./hints";
import type { StreamChat } from "./promptContext";

const golden = (name: string) => readFileSync(resolve(import.meta.dirname, "golden", name), "utf8");

describe("hint system prompt", () => {
  it("is the reference text byte for byte: 32 lines, no line feed at the end", () => {
    const reference = golden("hint-system-prompt.txt");
    expect(HINT_SYSTEM_PROMPT).toBe(reference);
    expect(HINT_SYSTEM_PROMPT.split("\n")).toHaveLength(32);
    expect(HINT_SYSTEM_PROMPT.endsWith("\n")).toBe(false);
    expect(HINT_SYSTEM_PROMPT.split("\n").filter((l) => l.startsWith("  "))).toHaveLength(17);
  });
});

describe("cleanHintItem", () => {
  it.each([
    ["1. Расскажите про шардирование", "Расскажите про шардирование"],
    ["12) Пункт", "Пункт"],
    ["- «Спросите про SLA»", "Спросите про SLA"],
    ["• Пункт", "Пункт"],
    ["•Пункт", "Пункт"],
    ["** Пункт", "Пункт"],
    ["  -   Пункт;,", "Пункт"],
    ['"В кавычках"', "В кавычках"],
    ["'В одинарных'", "В одинарных"],
    ["«Пункт» и ещё", "«Пункт» и ещё"],
    ['"', ""],
    ['""', ""],
    ["« »", ""],
    // a leading number that is content stays
    ["5 лет в продакшене — и ни одного инцидента", "5 лет в продакшене — и ни одного инцидента"],
    ["2024: переехали на Kubernetes", "2024: переехали на Kubernetes"],
    ["1.5 года на этом проекте", "1.5 года на этом проекте"],
    ["100) не маркер", "100) не маркер"],
    ["2024. Год миграции", "2024. Год миграции"],
    ["3 сервиса из 10", "3 сервиса из 10"],
    // a marker with nothing after it while the item streams in
    ["1.", ""],
    ["-", ""],
    ["   ", ""],
  ])("%j → %j", (raw, expected) => {
    expect(cleanHintItem(raw)).toBe(expected);
  });
});

describe("parseHintsLive", () => {
  it.each<[string, string, string[]]>([
    ["no key yet", '{"quest', []],
    ["key without the bracket", '{"questions": ', []],
    ["key is case-sensitive", '{"Questions":["Пункт"]}', []],
    ["spaces around the colon", '{"questions" :\n [ "Первый пункт"', ["Первый пункт"]],
    ["one item and the start of the next", '{"questions":["Первый пункт","Втор', ["Первый пункт", "Втор"]],
    ["items closed, summary begun", '{"questions":["А","Б"],"summary":"Тема: ', ["А", "Б"]],
    ["an opened item with only blanks", '{"questions":["Первый","  ', ["Первый"]],
    ["cut right after a backslash", '{"questions":["Мы \\', ["Мы"]],
    ["cut inside \\u", '{"questions":["Кэш \\u00', ["Кэш"]],
    ["a bad \\u ends the scan", '{"questions":["Кэш \\uZZZZ дальше","Второй"]}', ["Кэш"]],
    ["escapes decoded", '{"questions":["a\\"b\\\\c\\/d\\u00abe\\u00bb\\tf"', ['a"b\\c/d«e»\tf']],
    ["an unknown escape stands for itself", '{"questions":["\\q"]', ["q"]],
    ["half of a surrogate pair waits", '{"questions":["Взлёт \\ud83d', ["Взлёт"]],
    ["a whole surrogate pair", '{"questions":["Взлёт \\ud83d\\ude80"', ["Взлёт 🚀"]],
    ["at most three", '{"questions":["1","2","3","4"]}', ["1", "2", "3"]],
    ["empty items dropped", '{"questions":["", " - ", "Пункт"]}', ["Пункт"]],
    ["items cleaned", '{"questions":["1. «Первый»", "- Второй;"]}', ["Первый", "Второй"]],
    ["text before the object", 'Вот ответ: {"questions":["Пункт"]}', ["Пункт"]],
  ])("%s", (_name, text, expected) => {
    expect(parseHintsLive(text)).toEqual(expected);
  });

  // A reply as a provider streams it, with escapes of every kind and a fourth item too many.
  const recorded =
    '{"questions":["Мы держали p99 \\"под 200 мс\\" на пике",' +
    '"Кэш на Redis \\u2014 \\u00abхолодный\\u00bb старт закрыли прогревом",\n  ' +
    '"Спросите, как у них устроен CI\\/CD \\ud83d\\ude80","Лишний пункт"],' +
    '"summary":"Тема: латентность платежей"}';
  const final = [
    'Мы держали p99 "под 200 мс" на пике',
    "Кэш на Redis — «холодный» старт закрыли прогревом",
    "Спросите, как у них устроен CI/CD 🚀",
  ];

  it("fed one character at a time: finished items stay, the growing one is a prefix of its final text", () => {
    let count = 0;
    for (let n = 0; n <= recorded.length; n++) {
      const items = parseHintsLive(recorded.slice(0, n));
      expect(items.length).toBeLessThanOrEqual(3);
      expect(items.length).toBeGreaterThanOrEqual(count);
      count = items.length;
      items.forEach((item, j) => {
        if (j < items.length - 1) expect(item).toBe(final[j]);
        else expect(final[j].startsWith(item), `prefix ${n}: ${item}`).toBe(true);
        expect(item).not.toMatch(/\\|\uFFFD|[\uD800-\uDBFF]$/);
      });
    }
    expect(parseHintsLive(recorded)).toEqual(final);
  });
});

describe("parseHintsFinal", () => {
  const long = "р".repeat(700);
  it.each<[string, string, boolean, string[], string]>([
    ["plain JSON", '{"questions":["Один пункт","Два пункта"],"summary":" Новое "}', false, ["Один пункт", "Два пункта"], "Новое"],
    ["fenced JSON", '```json\n{"questions":["Пункт"],"summary":"С"}\n```', false, ["Пункт"], "С"],
    ["fence marked JSON in capitals", '```JSON {"questions":["Пункт"],"summary":"С"} ```', false, ["Пункт"], "С"],
    ["text around the object", 'Вот: {"questions":["Пункт"],"summary":"С"} — готово', false, ["Пункт"], "С"],
    ["four items keep three", '{"questions":["1","2","3","4"],"summary":"С"}', false, ["1", "2", "3"], "С"],
    ["long summary cut to 600", `{"questions":["Пункт"],"summary":"${long}"}`, false, ["Пункт"], "р".repeat(600)],
    [
      "numbered, hyphen and guillemets cleaned",
      '{"questions":["1. «Первый пункт»","- «Второй пункт»","3) Третий"],"summary":"С"}',
      false,
      ["Первый пункт", "Второй пункт", "Третий"],
      "С",
    ],
    ["non-string items skipped", '{"questions":[1,null,"Пункт",""],"summary":"С"}', false, ["Пункт"], "С"],
    ["summary not a string keeps the previous", '{"questions":["Пункт"],"summary":42}', false, ["Пункт"], "прежнее"],
    ["missing summary keeps the previous", '{"questions":["Пункт"]}', false, ["Пункт"], "прежнее"],
    ["empty summary replaces the previous", '{"questions":["Пункт"],"summary":""}', false, ["Пункт"], ""],
    [
      "cut mid-item: the complete item by the pattern",
      '{"questions":["Первый пункт целиком","Второй пу',
      true,
      ["Первый пункт целиком"],
      "прежнее",
    ],
    [
      "broken JSON with the key in another case",
      '{"QUESTIONS": ["Один \\"пункт\\"", "Два"], "summary": "нов',
      false,
      ['Один "пункт"', "Два"],
      "прежнее",
    ],
    ["JSON without items falls to the pattern", '{"questions":[],"note":"questions: [\\"x\\"]"}', false, [], "прежнее"],
    [
      "plain lines",
      "Пункт номер один\nкоротко\n\n- Пункт номер два\nок\n2) Пункт номер три\nПункт номер четыре",
      false,
      ["Пункт номер один", "Пункт номер два", "Пункт номер три"],
      "прежнее",
    ],
    [
      "JSON noise and half-quoted lines are not items",
      '{\n"questions": [\n"Незакрытая кавычка\n"Закрытый пункт здесь"\n"Пункт с запятой после кавычки",\n],\n"summary": "резюме"\n}',
      false,
      ["Закрытый пункт здесь"],
      "прежнее",
    ],
    ["lines longer than 240 are not items", `${"д".repeat(241)}\nПункт подходящей длины`, false, ["Пункт подходящей длины"], "прежнее"],
    ["truncated without a complete item", '{"questions":["Первый пу', true, [], "прежнее"],
    ["truncated plain text is not read as lines", "Пункт номер один", true, [], "прежнее"],
    ["nothing usable", "{}", false, [], "прежнее"],
    ["empty reply", "   ", false, [], "прежнее"],
  ])("%s", (_name, reply, truncated, questions, summary) => {
    expect(parseHintsFinal(reply, "прежнее", truncated)).toEqual({ questions, summary });
  });

  it("cuts a long previous summary too", () => {
    expect(parseHintsFinal('{"questions":["Пункт"]}', long, false).summary).toBe("р".repeat(600));
  });
});

describe("requestHints", () => {
  /** A provider stand-in: streams `deltas`, then answers the reply (or fails with `failure`). */
  function provider(deltas: string[], reply: Partial<ChatReply> = {}, failure?: unknown) {
    const requests: AiStreamRequest[] = [];
    const stream: StreamChat = async (request, onDelta) => {
      requests.push(request);
      for (const d of deltas) onDelta(d);
      if (failure !== undefined) throw failure;
      return { text: deltas.join(""), finish_reason: "stop", usage: { cost: 0.5 }, ...reply };
    };
    return { stream, requests };
  }

  const transcript: TranscriptEntry[] = [
    { id: "1", at: "00:00:05", speaker: "student", voice: 1, text: "Расскажите о себе" },
    { id: "2", at: "00:00:09", speaker: "coach", text: "Я бэкенд-разработчик" },
  ];

  it("sends the hint request with the fast model on an automatic slot", async () => {
    const { stream, requests } = provider(['{"questions":["Пункт"],"summary":"Р"}']);
    await requestHints("auto", promptContext({ transcript, speakerNames: { "1": "Олег" } }), undefined, stream);
    expect(requests).toEqual([
      {
        model: "google/gemini-3.6-flash",
        messages: [
          { role: "system", content: HINT_SYSTEM_PROMPT },
          {
            role: "user",
            content:
              "Последние реплики:\nОлег: Расскажите о себе\nВы: Я бэкенд-разработчик\n\n" +
              "Обнови резюме и предложи следующие уточняющие вопросы.",
          },
        ],
        temperature: 0.5,
        maxTokens: 2000,
        jsonMode: true,
        reasoning: { effort: "minimal" },
      },
    ]);
  });

  it.each<[string, string | null, unknown, unknown]>([
    ["an empty slot", null, "google/gemini-3.6-flash", { effort: "minimal" }],
    ["a chosen model", "anthropic/claude-haiku-5.5", "anthropic/claude-haiku-5.5", { effort: "none" }],
    ["a model outside the catalog", "someone/own-model", "someone/own-model", { effort: "low" }],
  ])("uses the slot's model and its reasoning: %s", async (_name, slot, model, reasoning) => {
    const { stream, requests } = provider(['{"questions":["Пункт"]}']);
    await requestHints(slot, promptContext(), undefined, stream);
    expect(requests[0]).toMatchObject({ model, reasoning });
  });

  it("says the transcript is empty when there is nothing to show", async () => {
    const { stream, requests } = provider(['{"questions":["Пункт"]}']);
    await requestHints("auto", promptContext(), undefined, stream);
    expect(requests[0].messages[1].content).toBe(
      "Транскрипт пока пуст.\n\nОбнови резюме и предложи следующие уточняющие вопросы.",
    );
  });

  it("reports each changed list while streaming and returns the final items, summary and usage", async () => {
    const deltas = ['{"questions":["Пер', "вый", '"', ',"Вто', "рой\\", "u0021", '"],"sum', 'mary":"Итог"}'];
    const { stream } = provider(deltas);
    const seen: string[][] = [];
    const result = await requestHints("auto", promptContext({ summary: "было" }), (items) => seen.push(items), stream);
    expect(seen).toEqual([["Пер"], ["Первый"], ["Первый", "Вто"], ["Первый", "Второй"], ["Первый", "Второй!"]]);
    expect(result).toEqual({ questions: ["Первый", "Второй!"], summary: "Итог", usage: { cost: 0.5 } });
  });

  it("fed one character a delta, reports every change of the list and nothing else", async () => {
    const reply = '{"questions":["Да","Нет \\u00ab1\\u00bb"],"summary":"x"}';
    const { stream } = provider(Array.from(reply));
    const seen: string[][] = [];
    await requestHints("auto", promptContext(), (items) => seen.push(items), stream);
    expect(seen).toEqual([
      ["Д"],
      ["Да"],
      ["Да", "Н"],
      ["Да", "Не"],
      ["Да", "Нет"],
      ["Да", "Нет «"],
      ["Да", "Нет «1"],
      ["Да", "Нет «1»"],
    ]);
  });

  it.each<[string, string, string | null, string]>([
    ["a cut reply without items", '{"questions":["Пер', "length", "Модель не уложилась в лимит ответа — подсказки пришли обрывком. Попробуйте ещё раз."],
    ["a reply without items", "{}", "stop", "Zenro вернула ответ без подсказок. Попробуйте ещё раз."],
  ])("fails on %s", async (_name, text, finish, message) => {
    const { stream } = provider([text], { finish_reason: finish });
    await expect(requestHints("auto", promptContext(), undefined, stream)).rejects.toThrow(message);
  });

  it("passes a failure of the stream on unchanged", async () => {
    const failure = "Связь с Zenro оборвалась посреди ответа.";
    const { stream } = provider(['{"questions":["Пункт"'], {}, failure);
    const seen: string[][] = [];
    await expect(requestHints("auto", promptContext(), (i) => seen.push(i), stream)).rejects.toBe(failure);
    expect(seen).toEqual([["Пункт"]]);
  });
});
