import { describe, expect, it } from "vitest";
import {
  AUTO_MODEL_HINT,
  DEFAULT_MODEL_SLOTS,
  FAST_MODEL,
  MODEL_CATALOG,
  RETIRED_MODEL_IDS,
  VISION_MODEL,
  findModel,
  modelLabel,
  reasoningFor,
  resolveModel,
} from "./models";

describe("model catalog", () => {
  it("holds fifteen unique ids and every successor and default slot is in it", () => {
    const ids = MODEL_CATALOG.map((m) => m.id);
    expect(new Set(ids).size).toBe(15);
    for (const successor of Object.values(RETIRED_MODEL_IDS)) expect(ids).toContain(successor);
    for (const slot of DEFAULT_MODEL_SLOTS) if (slot && slot !== "auto") expect(ids).toContain(slot);
  });

  it("builds the Auto hint from the catalog labels", () => {
    expect(AUTO_MODEL_HINT).toBe("обычно Gemini 3.6 Flash, скриншот — Claude Sonnet 5.5, сложный вопрос — Claude Opus 5.5");
  });

  it.each([
    ["auto", "Auto"],
    [null, "Модель не выбрана"],
    ["", "Модель не выбрана"],
    ["google/gemini-3.6-flash", "Gemini 3.6 Flash"],
    ["openai/gpt-4o", "openai/gpt-4o"],
  ])("modelLabel(%s) = %s", (slot, label) => {
    expect(modelLabel(slot)).toBe(label);
  });

  it.each([
    [null, FAST_MODEL, FAST_MODEL],
    ["auto", VISION_MODEL, VISION_MODEL],
    ["", FAST_MODEL, FAST_MODEL],
    ["x-ai/grok-4.3", VISION_MODEL, "x-ai/grok-4.3"],
    ["someone/own-model", FAST_MODEL, "someone/own-model"],
  ])("resolveModel(%s, %s) = %s", (slot, fallback, expected) => {
    expect(resolveModel(slot, fallback)).toBe(expected);
  });

  it("resolveModel falls back to the fast model by default", () => {
    expect(resolveModel("auto")).toBe(FAST_MODEL);
  });

  it.each([
    ["openai/gpt-6-luna", "none"],
    ["openai/gpt-6.1-sol", "low"],
    ["google/gemini-3.6-flash", "minimal"],
    ["google/gemini-3.8-flash", "low"],
    ["qwen/qwen3.6-plus", "none"],
    ["qwen/qwen3.8-max", "low"],
    ["x-ai/grok-4.3", "none"],
    ["anthropic/claude-opus-5.5", "low"],
    ["anthropic/claude-haiku-5.5", "none"],
    ["mistral/unknown", "low"],
  ])("reasoningFor(%s) = %s", (id, effort) => {
    expect(reasoningFor(id)).toEqual({ effort });
  });

  it("finds only exact ids", () => {
    expect(findModel("x-ai/grok-4.7")?.tier).toBe("analytical");
    expect(findModel("x-ai/grok")).toBeUndefined();
  });
});
