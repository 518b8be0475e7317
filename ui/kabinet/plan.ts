/** Pure rules of the auto-apply planner: plan checks, pace, exclusion, outcomes and vacancy cards. */
import { HH_TEXT } from "./texts";
import type { AutoApplyPlan, HhPreflightData, HhSearchItem, HhVacancyData, PlanSearch, VacancyCard } from "./types";

export const HOUR_MS = 3_600_000;
export const PACE_MIN = 1;
export const PACE_MAX = 10;
export const PACE_FACTOR_FROM = 0.85;
export const PACE_FACTOR_SPAN = 0.4;

/** The pause after an application: an hour over the pace held within 1 and 10, times 0.85 to 1.25. */
export function nextPause(perHour: number, random: number): number {
  const p = Math.min(PACE_MAX, Math.max(PACE_MIN, perHour));
  return Math.round((HOUR_MS / p) * (PACE_FACTOR_FROM + random * PACE_FACTOR_SPAN));
}

function isNumber(v: unknown): v is number {
  return typeof v === "number" && Number.isFinite(v);
}

export interface CheckedQuota {
  inHours: boolean;
  hourLeft: number;
  dayLeft: number;
  nextAt: number;
  perHour: number;
}

/**
 * The quota and pace the planner computes with, or the fields that are missing or unreadable.
 * Without them every wait would be NaN: never over, or never begun.
 */
export function checkQuota(plan: AutoApplyPlan): { ok: true; quota: CheckedQuota } | { ok: false; fields: string[] } {
  const quota = (plan.quota ?? {}) as Record<string, unknown>;
  const pace = (plan.pace ?? {}) as Record<string, unknown>;
  const nextAt = typeof quota.nextAt === "string" ? Date.parse(quota.nextAt) : NaN;
  const fields: string[] = [];
  if (typeof quota.inHours !== "boolean") fields.push("quota.inHours");
  if (!isNumber(quota.hourLeft)) fields.push("quota.hourLeft");
  if (!isNumber(quota.dayLeft)) fields.push("quota.dayLeft");
  if (!Number.isFinite(nextAt)) fields.push("quota.nextAt");
  if (!isNumber(pace.perHour)) fields.push("pace.perHour");
  if (fields.length > 0) return { ok: false, fields };
  return {
    ok: true,
    quota: {
      inHours: quota.inHours as boolean,
      hourLeft: quota.hourLeft as number,
      dayLeft: quota.dayLeft as number,
      nextAt,
      perHour: pace.perHour as number,
    },
  };
}

/** The text for a plan that would apply but cannot be paced, else null. */
export function malformedPlanText(plan: AutoApplyPlan | null): string | null {
  if (!plan || plan.enabled !== true) return null;
  const checked = checkQuota(plan);
  return checked.ok ? null : HH_TEXT.planMalformed(checked.fields);
}

/** Lower case with "ё" as "е", so that either spelling excludes the other. */
export function foldText(text: string): string {
  return text.toLowerCase().replaceAll("ё", "е");
}

function entries(list: unknown): string[] {
  return Array.isArray(list) ? list.filter((w): w is string => typeof w === "string").map((w) => foldText(w.trim())).filter(Boolean) : [];
}

export function isExcluded(item: Pick<HhSearchItem, "title" | "company">, search: PlanSearch | undefined): boolean {
  const title = foldText(item.title ?? "");
  const company = foldText(item.company ?? "");
  return (
    entries(search?.excludeWords).some((w) => title.includes(w) || company.includes(w)) ||
    entries(search?.excludeCompanies).some((w) => company.includes(w))
  );
}

export interface Outcome {
  status: string;
  text: string;
}

const OUTCOMES: Record<string, Outcome | null> = {
  ok: null,
  sent: { status: "sent", text: "" },
  already: { status: "already", text: "уже откликались" },
  test: { status: "test_required", text: "у вакансии тест" },
  questionnaire: { status: "questionnaire", text: "вопросы работодателя" },
  letter: { status: "letter_required", text: "нужно своё письмо" },
  relocation: { status: "relocation", text: "переезд" },
};
const OTHER: Outcome = { status: "error", text: "hh не дал откликнуться" };
const NO_TEXT = "пропуск";

/** The reported status of an agent's answer kind; null for "ok" (the vacancy may be applied to). */
export function outcomeOf(kind: unknown): Outcome | null {
  const known = typeof kind === "string" && Object.hasOwn(OUTCOMES, kind) ? OUTCOMES[kind] : OTHER;
  return known && { status: known.status, text: known.text || NO_TEXT };
}

function pick(a: string | undefined, b: string): string {
  return typeof a === "string" && a !== "" ? a : b;
}

export function vacancyCard(item: HhSearchItem, data?: HhVacancyData | null, pre?: HhPreflightData | null): VacancyCard {
  return {
    id: item.id,
    title: pick(data?.title, item.title),
    company: pick(data?.company, item.company),
    salary: pick(data?.salary, item.salary),
    area: pick(data?.area, item.area),
    url: item.url,
    description: data?.description ?? "",
    skills: Array.isArray(data?.skills) ? data.skills : [],
    letterRequired: pre?.letterRequired === true || item.letterRequired === true,
    letterMaxLength: pre?.letterMaxLength ?? null,
  };
}
