/** What the provider and models sections decide: the key as stored, who pays, the key check and the budget positions. */
import { BUDGET_STEPS, nearestBudgetStep, UNLIMITED_BUDGET } from "../../assistant/settings";
import { ZENRO_DOMAIN } from "../../assistant/provider";
import { errorText } from "../../kit/errors";
import type { KabinetAccount } from "../../kabinet/types";

export const PROVIDER_TEXT = {
  title: "Zenro AI",
  description: "Ключ нужен для облачной расшифровки, анализа транскриптов и AI-подсказок. Хранится локально.",
  paidBy: "Платит Кордавия",
  paidLimit: (rub: number) => `Лимит ${rub} ₽ в месяц`,
  keyLabel: "API-ключ",
  keyPlaceholder: "ключ Zenro AI",
  check: "Проверить",
  accepted: (balance: string) =>
    `Ключ принят.${balance} Лимит этого API-ключа Zenro здесь не показывает — он может закончиться отдельно.`,
  balance: (amount: string) => ` Общий баланс аккаунта: ${amount} ₽.`,
  newKey: "Получить новый ключ →",
  getKeyLead: "Получить ключ можно на",
  getKeyTail: "— вставляйте без пробелов и «Bearer».",
  siteName: ZENRO_DOMAIN,
  baseUrlLabel: "Base URL",
  baseUrlHint: "Меняйте только если используете свой OpenAI-совместимый шлюз вместо Zenro.",
} as const;

export const MODELS_TEXT = {
  title: "Модели и слоты",
  description: (alt: string) => `Назначьте модели на слоты — переключение во время сессии по ${alt}+1…5.`,
  autoNote:
    "«Авто» держится дешёвой и быстрой модели: Gemini 3.6 Flash для фоновых подсказок и обычных вопросов, Claude Sonnet 5.5 — когда приложен скриншот, Opus 5.5 — только для сложного анализа и длинных постановок. Выбранная вручную модель всегда используется без автороутинга. В режиме «Авто» подсказки приходят сами — в том числе мгновенно, когда собеседник задаёт вопрос.",
  noModel: "Модель не выбрана",
  auto: "Auto",
  budgetLabel: "Лимит автоподсказок за сессию",
  unlimited: "Без ограничений",
  budgetValue: (rub: number) => `${rub} ₽`,
  budgetValueText: (rub: number) => `${rub} рублей`,
  budgetHint:
    "Шаг растёт вместе с суммой: 5 ₽ до 50, 10 ₽ до 100, дальше — крупнее. В крайнем правом положении автоматические подсказки работают без лимита. При достижении выбранной суммы авто выключится, а ручная кнопка останется доступна.",
  detectorLabel: "Детектор вопросов",
  detectorHint:
    "Чем ловится «собеседник задал вопрос». Мини-LLM точнее на вопросах без вопросительных слов, но её нужно докачать; пока она не готова, работает эвристика.",
} as const;

export const QUESTION_DETECTORS = [
  { id: "heuristic", label: "Эвристика", note: "встроенная, мгновенная" },
  { id: "llm", label: "Локальная мини-LLM", note: "точнее · ~420 МБ" },
] as const;

/** The key as stored: no blanks around it and no leading "Bearer " in any letter case. */
export function cleanApiKey(typed: string): string {
  return typed.trim().replace(/^bearer\s+/i, "");
}

/** The cabinet's provider record while paired, else none. */
export function cabinetProvider(connected: boolean, me: KabinetAccount | null | undefined) {
  return connected ? (me?.zenro ?? null) : null;
}

export function paidByCabinet(record: { connected: boolean } | null, paidBy: string): boolean {
  return !!record?.connected && paidBy !== "own";
}

export interface CheckMessage {
  tone: "warning" | "error";
  text: string;
}

/** The message after a key check, from the balance reply or the failure. */
export async function checkKey(balance: () => Promise<unknown>): Promise<CheckMessage> {
  try {
    const reply = await balance();
    const raw = reply && typeof reply === "object" ? (reply as { amount?: unknown }).amount : undefined;
    // A blank text or a missing field says nothing about the balance; Number() would read them as 0.
    const amount = typeof raw === "number" || (typeof raw === "string" && raw.trim() !== "") ? Number(raw) : NaN;
    const text = Number.isFinite(amount) ? PROVIDER_TEXT.balance(amount.toFixed(2)) : "";
    return { tone: "warning", text: PROVIDER_TEXT.accepted(text) };
  } catch (e) {
    return { tone: "error", text: errorText(e) };
  }
}

/** The slider's positions: every step, then no limit. */
export const BUDGET_POSITIONS: readonly number[] = [...BUDGET_STEPS, UNLIMITED_BUDGET];

/**
 * The slider position of a stored limit. A limit off the positions sits at the step that the next
 * load of the settings turns it into, so the slider never shows a limit far from the stored one.
 */
export function budgetPosition(value: unknown): number {
  const i = BUDGET_POSITIONS.indexOf(nearestBudgetStep(value));
  return i < 0 ? 0 : i;
}

export function budgetAtPosition(position: number): number {
  return BUDGET_POSITIONS[position] ?? 100;
}

export const BUDGET_TICKS: readonly { value: number; label: string }[] = [
  { value: 15, label: "15" },
  { value: 50, label: "50" },
  { value: 100, label: "100" },
  { value: 500, label: "500" },
  { value: 1000, label: "1000" },
  { value: UNLIMITED_BUDGET, label: "∞" },
];

export function budgetText(value: number): string {
  return value === UNLIMITED_BUDGET ? MODELS_TEXT.unlimited : MODELS_TEXT.budgetValue(value);
}
