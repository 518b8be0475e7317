import { describe, expect, it } from "vitest";
import { checkQuota, isExcluded, malformedPlanText, nextPause, outcomeOf, vacancyCard } from "./plan";
import type { AutoApplyPlan, HhSearchItem } from "./types";

const NEARLY_ONE = 1 - 2 ** -52;

describe("paced pause", () => {
  it.each([
    [0, 0, 3_060_000],
    [0, NEARLY_ONE, 4_500_000],
    [1, 0, 3_060_000],
    [1, NEARLY_ONE, 4_500_000],
    [10, 0, 306_000],
    [10, NEARLY_ONE, 450_000],
    [25, 0, 306_000],
    [25, NEARLY_ONE, 450_000],
    [4, 0.5, 945_000],
  ])("perHour %s, random %s: %s ms", (perHour, random, ms) => {
    expect(nextPause(perHour, random)).toBe(ms);
  });

  it("a factor just under 1.25 stays under 75 minutes at one an hour", () => {
    expect(nextPause(1, NEARLY_ONE)).toBeLessThanOrEqual(75 * 60_000);
    expect(nextPause(1, 0.9999)).toBeLessThan(75 * 60_000);
  });
});

const GOOD: AutoApplyPlan = {
  enabled: true,
  menteeOn: true,
  resumeHash: "r1",
  search: {},
  pace: { perHour: 4 },
  quota: { inHours: true, hourLeft: 3, dayLeft: 20, nextAt: "2026-12-17T10:00:00Z" },
  seen: [],
};

describe("plan checks", () => {
  it("a complete plan passes with its times as numbers", () => {
    expect(checkQuota(GOOD)).toEqual({
      ok: true,
      quota: { inHours: true, hourLeft: 3, dayLeft: 20, nextAt: Date.parse("2026-12-17T10:00:00Z"), perHour: 4 },
    });
    expect(malformedPlanText(GOOD)).toBeNull();
  });

  it.each([
    ["nextAt missing", { quota: { ...GOOD.quota, nextAt: undefined } }, ["quota.nextAt"]],
    ["nextAt unparsable", { quota: { ...GOOD.quota, nextAt: "скоро" } }, ["quota.nextAt"]],
    ["nextAt a number", { quota: { ...GOOD.quota, nextAt: 5 as unknown as string } }, ["quota.nextAt"]],
    ["perHour missing", { pace: {} }, ["pace.perHour"]],
    ["perHour a text", { pace: { perHour: "10" as unknown as number } }, ["pace.perHour"]],
    ["no pace at all", { pace: undefined as unknown as AutoApplyPlan["pace"] }, ["pace.perHour"]],
    ["hourLeft missing", { quota: { ...GOOD.quota, hourLeft: undefined } }, ["quota.hourLeft"]],
    ["dayLeft NaN", { quota: { ...GOOD.quota, dayLeft: NaN } }, ["quota.dayLeft"]],
    ["inHours missing", { quota: { ...GOOD.quota, inHours: undefined } }, ["quota.inHours"]],
    ["no quota at all", { quota: undefined as unknown as AutoApplyPlan["quota"] }, ["quota.inHours", "quota.hourLeft", "quota.dayLeft", "quota.nextAt"]],
  ])("%s is named", (_, over, fields) => {
    const plan = { ...GOOD, ...over } as AutoApplyPlan;
    expect(checkQuota(plan)).toEqual({ ok: false, fields });
    expect(malformedPlanText(plan)).toContain(fields.join(", "));
  });

  it("a plan that is switched off raises no complaint", () => {
    expect(malformedPlanText({ ...GOOD, enabled: false, pace: {} })).toBeNull();
    expect(malformedPlanText(null)).toBeNull();
  });
});

describe("exclusion filter", () => {
  const item = (title: string, company: string) => ({ title, company });
  it.each([
    ["a word in the title", item("Senior Java", "Кварц"), { excludeWords: ["java"] }, true],
    ["a word in the company", item("Разработчик", "ООО Галера"), { excludeWords: ["галера"] }, true],
    ["Ё in the title, е in the word", item("Ёлочный дизайнер", "Кварц"), { excludeWords: ["елочный"] }, true],
    ["е in the title, ё in the word", item("Елочный дизайнер", "Кварц"), { excludeWords: ["Ёлочный"] }, true],
    ["ё in the company list", item("Аналитик", "Семёрка"), { excludeCompanies: ["семерка"] }, true],
    ["a company entry does not look at the title", item("Семерка ищет", "Кварц"), { excludeCompanies: ["семерка"] }, false],
    ["entries are trimmed", item("Стажёр", "Кварц"), { excludeWords: ["  стажер  "] }, true],
    ["blank entries match nothing", item("Аналитик", "Кварц"), { excludeWords: ["", "   "], excludeCompanies: [" "] }, false],
    ["no filters", item("Аналитик", "Кварц"), undefined, false],
  ])("%s", (_, it_, search, excluded) => {
    expect(isExcluded(it_, search)).toBe(excluded);
  });
});

describe("outcomes", () => {
  it.each([
    ["ok", null],
    ["sent", { status: "sent", text: "пропуск" }],
    ["already", { status: "already", text: "уже откликались" }],
    ["test", { status: "test_required", text: "у вакансии тест" }],
    ["questionnaire", { status: "questionnaire", text: "вопросы работодателя" }],
    ["letter", { status: "letter_required", text: "нужно своё письмо" }],
    ["relocation", { status: "relocation", text: "переезд" }],
    ["limit", { status: "error", text: "hh не дал откликнуться" }],
    ["server_error", { status: "error", text: "hh не дал откликнуться" }],
    ["toString", { status: "error", text: "hh не дал откликнуться" }],
    [undefined, { status: "error", text: "hh не дал откликнуться" }],
  ])("%s", (kind, expected) => {
    expect(outcomeOf(kind)).toEqual(expected);
  });
});

describe("vacancy card", () => {
  const item: HhSearchItem = {
    id: "v1",
    title: "Аналитик",
    company: "Кварц",
    salary: "от 100 000",
    area: "Москва",
    url: "https://site.test/vacancy/v1",
    publishedAt: "",
    letterRequired: false,
    hasTest: false,
    responded: false,
  };

  it("takes non-empty vacancy data over the search item, the url from the item", () => {
    const card = vacancyCard(
      item,
      { id: "v1", title: "Старший аналитик", company: "", description: "Описание", skills: ["SQL"], salary: "", area: "Казань", closed: false },
      { kind: "ok", letterRequired: true, letterMaxLength: 2000 },
    );
    expect(card).toEqual({
      id: "v1",
      title: "Старший аналитик",
      company: "Кварц",
      salary: "от 100 000",
      area: "Казань",
      url: "https://site.test/vacancy/v1",
      description: "Описание",
      skills: ["SQL"],
      letterRequired: true,
      letterMaxLength: 2000,
    });
  });

  it("falls back to the search item alone", () => {
    expect(vacancyCard({ ...item, letterRequired: true })).toMatchObject({
      title: "Аналитик",
      description: "",
      skills: [],
      letterRequired: true,
      letterMaxLength: null,
    });
  });
});
