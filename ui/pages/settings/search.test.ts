import { describe, expect, it } from "vitest";
import { activeSection, normalizeSearchText, searchSettings, sectionLabel, shownResults, shownSections } from "./search";

const HOTKEY_LABELS = [
  "Показать / скрыть оверлей",
  "Клики сквозь оверлей",
  "Захватить фрагмент речи",
  "Виртуальный курсор",
  "Скрин-анализ области",
  "Подробный ответ",
];

/** A result as one short text: "§label" for a section, "label" for a field, "label*" when advanced. */
const brief = (query: string, connected = true) =>
  shownResults(searchSettings(query), connected).map((r) => (r.isSection ? `§${r.label}` : r.advanced ? `${r.label}*` : r.label));

describe("settings search", () => {
  it.each<[string, string, string[]]>([
    ["no query", "", []],
    ["blanks only", "  \t  ", []],
    ["ё in the index, е typed", "темная", ["Тема"]],
    ["ё typed, upper case", "ТЁМНАЯ", ["Тема"]],
    ["е typed matches ё in a label", "закрепленных", ["Прозрачность закреплённых заметок"]],
    ["the label's own words before keywords", "микрофон", ["Микрофон", "Источник звука"]],
    ["keywords only, in index order", "секунды", ["Длина пре-ролл буфера", "Длина захвата", "Длина чанка*", "Порог тишины*"]],
    ["every token must occur", "длина   чанк", ["Длина чанка*"]],
    ["a section first, then its field", "кабинет", ["§Кабинет", "Код из кабинета"]],
    [
      "sections first, and the list is cut at ten",
      "запись",
      [
        "§Запись звука",
        "§Запись",
        "Источник звука",
        "Режим записи",
        "Микрофон",
        "Длина пре-ролл буфера",
        "Длина захвата",
        "Очищать буфер после захвата",
        "Детекция речи*",
        "Разбивать на чанки*",
      ],
    ],
    ["hotkey entries after the index", "хоткей", ["Режим записи", ...HOTKEY_LABELS]],
    ["the hotkey section by its label", "клавиши", ["§Горячие клавиши", ...HOTKEY_LABELS]],
    ["a hotkey action by its label", "оверлей", ["Показать / скрыть оверлей", "Клики сквозь оверлей", "Скрывать приложение от записи экрана"]],
    ["the permissions section is never a result", "Разрешения", []],
    ["a field without a page field is still listed", "ffmpeg", ["Движок записи"]],
  ])("%s: %j", (_name, query, expected) => {
    expect(brief(query)).toEqual(expected);
  });

  it("drops the job-site results while the cabinet is not paired, after the cut", () => {
    expect(brief("отклики", true)).toEqual(["Автоотклики на hh"]);
    expect(brief("отклики", false)).toEqual([]);
    // "hh" names the section and its one entry; unpaired, neither is left and nothing refills the list.
    expect(brief("hh", true)).toHaveLength(2);
    expect(brief("hh", false)).toEqual([]);
  });

  it("keeps the entry's section and advanced flag on a field result", () => {
    expect(searchSettings("base url")).toEqual([
      { section: "s-zenro", label: "Base URL", keywords: "шлюз адрес сервер эндпоинт", advanced: true },
    ]);
  });
});

describe("text helpers", () => {
  it.each([
    ["Тёмная ЁЛКА", "темная елка"],
    ["Base URL", "base url"],
    ["", ""],
  ])("normalizes %j to %j", (input, output) => {
    expect(normalizeSearchText(input)).toBe(output);
  });

  it.each([
    ["s-models", "Модели и слоты"],
    ["s-hotkeys", "Горячие клавиши"],
    ["s-permissions", ""],
    ["nowhere", ""],
  ])("section %s is called %j", (id, label) => {
    expect(sectionLabel(id)).toBe(label);
  });
});

describe("sections shown", () => {
  it.each([
    [{ permissions: false, kabinetConnected: false }, "s-kabinet", 11],
    [{ permissions: false, kabinetConnected: true }, "s-kabinet", 12],
    [{ permissions: true, kabinetConnected: true }, "s-permissions", 13],
  ])("%j starts with %s and has %i sections", (options, first, count) => {
    const list = shownSections(options);
    expect(list[0].id).toBe(first);
    expect(list).toHaveLength(count);
    expect(list.at(-1)?.id).toBe("s-hotkeys");
    expect(list.some((s) => s.id === "s-hh")).toBe(options.kabinetConnected);
  });
});

describe("active section", () => {
  const tops = [
    { id: "a", top: 100 },
    { id: "b", top: 400 },
    { id: "c", top: 900 },
  ];
  it.each<[string, number, string | null]>([
    ["nothing scrolled: the first", 100, "a"],
    ["a section just inside the 96 px band", 304, "b"],
    ["one pixel outside the band", 303, "a"],
    ["scrolled past all: the last", 2000, "c"],
    ["every top below the band: still the first", 0, "a"],
  ])("%s", (_name, columnTop, expected) => {
    expect(activeSection(tops, columnTop)).toBe(expected);
  });

  it("is nothing without sections", () => {
    expect(activeSection([], 0)).toBeNull();
  });
});
