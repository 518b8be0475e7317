/** The fixed catalog of chat models, the five slots the user fills from it, and request rules. */

export type ModelTier = "fast" | "smart" | "analytical";

export interface ModelInfo {
  id: string;
  label: string;
  provider: string;
  tier: ModelTier;
  note: string;
  /** Reasoning effort to request when thinking is capped. */
  fastEffort?: string;
}

export const MODEL_CATALOG: readonly ModelInfo[] = [
  { id: "openai/gpt-6-luna", label: "GPT-6 Luna", provider: "OpenAI", tier: "fast", note: "самая дешёвая, быстрая", fastEffort: "none" },
  { id: "openai/gpt-6-sol", label: "GPT-6 Sol", provider: "OpenAI", tier: "smart", note: "основная GPT, быстрая", fastEffort: "none" },
  { id: "openai/gpt-6.1-sol", label: "GPT-6.1 Sol", provider: "OpenAI", tier: "analytical", note: "всегда немного думает" },
  { id: "anthropic/claude-haiku-5.5", label: "Claude Haiku 5.5", provider: "Anthropic", tier: "fast", note: "лучший русский за свои деньги", fastEffort: "none" },
  { id: "anthropic/claude-sonnet-5.5", label: "Claude Sonnet 5.5", provider: "Anthropic", tier: "smart", note: "хорошо читает скриншоты" },
  { id: "anthropic/claude-opus-5.5", label: "Claude Opus 5.5", provider: "Anthropic", tier: "analytical", note: "для сложных вопросов" },
  { id: "google/gemini-3.5-flash-lite", label: "Gemini 3.5 Flash-Lite", provider: "Google", tier: "fast", note: "почти бесплатно" },
  { id: "google/gemini-3.6-flash", label: "Gemini 3.6 Flash", provider: "Google", tier: "fast", note: "её берёт Auto" },
  { id: "google/gemini-3.8-flash", label: "Gemini 3.8 Flash", provider: "Google", tier: "smart", note: "новее, чуть медленнее", fastEffort: "low" },
  { id: "qwen/qwen3.6-flash", label: "Qwen3.6 Flash", provider: "Qwen", tier: "fast", note: "самая быстрая из всех" },
  { id: "qwen/qwen3.6-plus", label: "Qwen3.6 Plus", provider: "Qwen", tier: "smart", note: "быстрая и дешёвая" },
  { id: "qwen/qwen3.8-max", label: "Qwen3.8 Max", provider: "Qwen", tier: "analytical", note: "думает, отвечает за 7–10 с", fastEffort: "low" },
  { id: "x-ai/grok-4.20", label: "Grok 4.20", provider: "xAI", tier: "fast", note: "быстрая" },
  { id: "x-ai/grok-4.3", label: "Grok 4.3", provider: "xAI", tier: "smart", note: "быстрая, дешевле 4.20" },
  { id: "x-ai/grok-4.7", label: "Grok 4.7", provider: "xAI", tier: "analytical", note: "думает, отвечает за 7–9 с", fastEffort: "low" },
];

export const TIER_LABELS: Readonly<Record<ModelTier, string>> = {
  fast: "быстрая",
  smart: "умная",
  analytical: "аналитик",
};

export const AUTO_MODEL = "auto";

/** A slot holds a model id, "auto", or null when empty. */
export type SlotValue = string | null;

export const DEFAULT_MODEL_SLOTS: readonly SlotValue[] = [
  "auto",
  "anthropic/claude-haiku-5.5",
  "openai/gpt-6-luna",
  "anthropic/claude-opus-5.5",
  null,
];

export const FAST_MODEL = "google/gemini-3.6-flash";
export const VISION_MODEL = "anthropic/claude-sonnet-5.5";
export const ANALYTICAL_MODEL = "anthropic/claude-opus-5.5";

/** Old id → successor; applied to the slots when settings are loaded. */
export const RETIRED_MODEL_IDS: Readonly<Record<string, string>> = {
  "anthropic/claude-opus-4.8": "anthropic/claude-opus-5.5",
  "openai/gpt-4o-mini": "openai/gpt-6-luna",
  "openai/gpt-4o": "openai/gpt-6-sol",
  "openai/o4-mini": "openai/gpt-6.1-sol",
  "anthropic/claude-haiku-4.5": "anthropic/claude-haiku-5.5",
  "anthropic/claude-sonnet-5": "anthropic/claude-sonnet-5.5",
  "anthropic/claude-opus-5": "anthropic/claude-opus-5.5",
  "google/gemini-3.1-flash-lite": "google/gemini-3.5-flash-lite",
  "google/gemini-3.5-flash": "google/gemini-3.6-flash",
  "x-ai/grok-4": "x-ai/grok-4.3",
};

export function findModel(id: string): ModelInfo | undefined {
  return MODEL_CATALOG.find((m) => m.id === id);
}

function labelOf(id: string): string {
  return findModel(id)?.label ?? id;
}

export const AUTO_MODEL_HINT = `обычно ${labelOf(FAST_MODEL)}, скриншот — ${labelOf(VISION_MODEL)}, сложный вопрос — ${labelOf(ANALYTICAL_MODEL)}`;

export function modelLabel(slot: SlotValue | undefined): string {
  if (slot == null || slot === "") return "Модель не выбрана";
  if (slot === AUTO_MODEL) return "Auto";
  return labelOf(slot);
}

/** The model a request uses: the slot's own model, or `fallback` for an empty or automatic slot. */
export function resolveModel(slot: SlotValue | undefined, fallback: string = FAST_MODEL): string {
  if (slot == null || slot === "" || slot === AUTO_MODEL) return fallback;
  return slot;
}

export interface Reasoning {
  effort: string;
}

export function reasoningFor(modelId: string): Reasoning {
  const effort = findModel(modelId)?.fastEffort;
  if (effort) return { effort };
  if (modelId.startsWith("google/")) return { effort: "minimal" };
  if (modelId.startsWith("x-ai/") || modelId.startsWith("qwen/")) return { effort: "none" };
  return { effort: "low" };
}

/** The entry of `slots` at `index`, null when absent. */
export function slotAt(slots: readonly SlotValue[] | undefined, index: number): SlotValue {
  return slots?.[index] ?? null;
}
