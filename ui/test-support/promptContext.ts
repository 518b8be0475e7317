import type { PromptContext } from "../assistant/promptContext";

/** A prompt context with every text empty, changed by `overrides`. */
export function promptContext(overrides: Partial<PromptContext> = {}): PromptContext {
  return {
    targetRole: "",
    coachName: "",
    callContext: "",
    notes: "",
    kabinetContext: "",
    transcript: [],
    summary: "",
    speakerNames: {},
    autoSuggestEnabled: false,
    ...overrides,
  };
}
