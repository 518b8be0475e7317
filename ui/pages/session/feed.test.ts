import { describe, expect, it } from "vitest";
import { defaultSettings } from "../../assistant/settings";
import type { AssistantAnswer, SuggestionItem } from "../../session/records";
import {
  autoSpend,
  buildFeed,
  cacheShare,
  contextChipText,
  engineLabel,
  fileNameOf,
  newestBatchKey,
  segmentsText,
  startWarnings,
  type WarningInputs,
} from "./feed";

const hint = (id: string, batch: string, atMs: number, at = "10:00:00"): SuggestionItem => ({ id, batch, atMs, at, text: id });
const answer = (id: string, atMs: number): AssistantAnswer => ({
  id,
  at: "10:00:00",
  atMs,
  question: `вопрос ${id}`,
  answer: "",
  pending: false,
  hasImage: false,
  imageCount: 0,
});

const keys = (feed: ReturnType<typeof buildFeed>) => feed.map((e) => e.key);

describe("buildFeed", () => {
  it.each<[string, SuggestionItem[], AssistantAnswer[], string[]]>([
    ["empty", [], [], []],
    [
      "items of one batch make one card, newest card first",
      [hint("x-0", "x", 100), hint("x-1", "x", 100), hint("y-0", "y", 300)],
      [answer("q", 200)],
      ["b-y", "a-q", "b-x"],
    ],
    ["a batch and an answer at the same time: the batch first", [hint("x-0", "x", 500)], [answer("q", 500)], ["b-x", "a-q"]],
    [
      "equal times keep their earlier order",
      [hint("x-0", "x", 5), hint("y-0", "y", 5)],
      [answer("p", 5), answer("q", 5)],
      ["b-x", "b-y", "a-p", "a-q"],
    ],
    [
      "items without a batch are grouped by their time",
      [hint("1", "", 10, "10:00:01"), hint("2", "", 10, "10:00:01"), hint("3", "", 20, "10:00:02")],
      [],
      ["b-10:00:02", "b-10:00:01"],
    ],
    [
      "a batch split in the log stays one card at its first item's time",
      [hint("x-0", "x", 100), hint("y-0", "y", 200), hint("x-1", "x", 300)],
      [],
      ["b-y", "b-x"],
    ],
  ])("%s", (_n, log, answers, expected) => {
    expect(keys(buildFeed(log, answers))).toEqual(expected);
  });

  it("keeps the items of a batch in log order and takes time from its first item", () => {
    const feed = buildFeed([hint("x-0", "x", 100, "10:00:01"), hint("x-1", "x", 900, "10:00:09")], []);
    expect(feed).toHaveLength(1);
    const card = feed[0];
    expect(card.kind === "batch" && card.items.map((i) => i.id)).toEqual(["x-0", "x-1"]);
    expect([card.at, card.atMs]).toEqual(["10:00:01", 100]);
  });

  it("reads an absent time as 0, so such entries go last", () => {
    const noTime = { ...answer("old", 0), atMs: undefined as unknown as number };
    expect(keys(buildFeed([hint("x-0", "x", 1)], [noTime]))).toEqual(["b-x", "a-old"]);
    expect(buildFeed([], [noTime])[0].atMs).toBe(0);
  });

  it.each<[string, SuggestionItem[], AssistantAnswer[], string | null]>([
    ["only the newest batch gets the details button", [hint("x-0", "x", 1), hint("y-0", "y", 2)], [], "b-y"],
    ["an answer above it does not take it", [hint("x-0", "x", 1)], [answer("q", 9)], "b-x"],
    ["no batch, no button", [], [answer("q", 9)], null],
  ])("%s", (_n, log, answers, expected) => {
    expect(newestBatchKey(buildFeed(log, answers))).toBe(expected);
  });
});

describe("context chip", () => {
  it.each([
    ["no context", "", "Без контекста"],
    ["blanks only", " \n\t ", "Без контекста"],
    ["line breaks become single blanks", "Собес\n\nв банк", "Собес в банк"],
    ["cut to 40 characters", "а".repeat(45), "а".repeat(40)],
  ])("%s", (_n, context, expected) => {
    expect(contextChipText(context)).toBe(expected);
  });
});

describe("small texts", () => {
  it.each([
    ["/home/u/Видео/2026-03-12_14-05-00.mp4", "2026-03-12_14-05-00.mp4"],
    ["C:\\Users\\u\\Videos\\rec.mp4", "rec.mp4"],
    ["rec.mp4", "rec.mp4"],
  ])("file name of %s", (path, expected) => {
    expect(fileNameOf(path)).toBe(expected);
  });

  it.each([
    ["local", "Локальный"],
    ["stt", "Облако"],
    ["webspeech", "Web Speech"],
  ])("engine %s", (engine, expected) => {
    expect(engineLabel(engine)).toBe(expected);
  });

  it.each([
    [{ sent: 0, done: 0, empty: 0, errors: 0 }, "Сегменты: отправлено 0 · распознано 0"],
    [{ sent: 5, done: 3, empty: 1, errors: 0 }, "Сегменты: отправлено 5 · распознано 3 · пусто 1"],
    [{ sent: 5, done: 3, empty: 0, errors: 2 }, "Сегменты: отправлено 5 · распознано 3 · ошибок 2"],
    [{ sent: 9, done: 4, empty: 2, errors: 3 }, "Сегменты: отправлено 9 · распознано 4 · пусто 2 · ошибок 3"],
  ])("segments %j", (diag, expected) => {
    expect(segmentsText(diag)).toBe(expected);
  });
});

describe("automatic hint spend", () => {
  const usage = (requests: number, costRub: number, promptTokens: number, cachedTokens: number) => ({ requests, costRub, promptTokens, cachedTokens });
  it.each([
    ["no prompt tokens", usage(1, 0, 0, 10), 0],
    ["a third", usage(1, 0, 3000, 1000), 33],
    ["rounded", usage(1, 0, 200, 199), 100],
    ["never above 100", usage(1, 0, 100, 150), 100],
  ])("cache share, %s", (_n, u, expected) => {
    expect(cacheShare(u)).toBe(expected);
  });

  it.each<[string, ReturnType<typeof usage>, number, { text: string; tooltip: string } | null]>([
    ["nothing asked yet", usage(0, 0, 0, 0), 100, null],
    ["with a budget, no cache", usage(3, 1.5, 1000, 0), 100, { text: "1.50 ₽/100 ₽", tooltip: "3 автозапросов · 0 токенов из кэша" }],
    [
      "unlimited, with cache, tokens grouped",
      usage(12, 0.456, 40_000, 12_345),
      0,
      { text: "0.46 ₽ · без лимита · кэш 31%", tooltip: "12 автозапросов · 12\u00a0345 токенов из кэша" },
    ],
    ["a fractional budget shows no decimals", usage(1, 2, 10, 5), 49.6, { text: "2.00 ₽/50 ₽ · кэш 50%", tooltip: "1 автозапросов · 5 токенов из кэша" }],
  ])("%s", (_n, u, budget, expected) => {
    expect(autoSpend(u, budget)).toEqual(expected);
  });
});

describe("start warnings", () => {
  const SCREEN = "Не выдано разрешение «Запись экрана» — собеседника не будет слышно ни в транскрипте, ни в записи. Настройки → Разрешения, затем перезапустите Ванторел.";
  const KEY = "Не подключён ключ Zenro AI — подсказки и ответы ассистента работать не будут. Настройки → Zenro AI.";
  const base: WarningInputs = {
    running: false,
    isMacOs: false,
    screenRecordingGranted: null,
    zenroApiKey: "sk-1",
    kabinetConnected: false,
    kabinetZenroConnected: false,
  };
  it.each<[string, Partial<WarningInputs>, string[]]>([
    ["linux with a key", {}, []],
    ["no key", { zenroApiKey: "  " }, [KEY]],
    ["no key but the cabinet's key", { zenroApiKey: "", kabinetConnected: true, kabinetZenroConnected: true }, []],
    ["no key, cabinet connected without its key", { zenroApiKey: "", kabinetConnected: true }, [KEY]],
    ["no key, cabinet's key while not connected", { zenroApiKey: "", kabinetZenroConnected: true }, [KEY]],
    ["macOS without the permission", { isMacOs: true, screenRecordingGranted: false }, [SCREEN]],
    ["macOS, permission unknown", { isMacOs: true, screenRecordingGranted: null, zenroApiKey: "" }, [SCREEN, KEY]],
    ["macOS with the permission", { isMacOs: true, screenRecordingGranted: true }, []],
    ["platform not known yet", { isMacOs: null, screenRecordingGranted: false }, []],
    ["none while a session runs", { running: true, zenroApiKey: "", isMacOs: true }, []],
  ])("%s", (_n, over, expected) => {
    expect(startWarnings({ ...base, ...over })).toEqual(expected);
  });

  it("the default settings carry no key", () => {
    expect(startWarnings({ ...base, zenroApiKey: defaultSettings().zenroApiKey })).toEqual([KEY]);
  });
});
