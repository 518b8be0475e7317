/**
 * The theme's font stacks name fonts of several systems, and only the first one installed serves.
 * WebKitGTK looks every family of a stack up again for each size and weight a page uses, and a
 * family that is not installed costs a full system font query each time: on a fresh page that was
 * about a tenth of a second of its first layout. So, once per page, before the first render, the
 * stacks are cut down to the families this engine can draw, in their order. What a page shows does
 * not change: a family that is not there was skipped anyway, and the ones kept fall back per
 * character as before.
 */

/** Width of `sample` drawn in the CSS font list `families` (one size, one weight). */
export type MeasureText = (families: string) => number;

/** The theme variables that hold font stacks. */
export const FONT_STACK_VARIABLES = ["--font-sans", "--font-mono"] as const;

/** The generic families: the engine always has a font for these, so they are kept as they are. */
const ALWAYS_THERE = new Set(["serif", "sans-serif", "monospace", "cursive", "fantasy"]);

/** Splits a CSS font-family list at its top-level commas, keeping quoted names whole. */
export function splitFamilies(stack: string): string[] {
  const out: string[] = [];
  let current = "";
  let quote: string | null = null;
  for (const ch of stack) {
    if (quote) {
      current += ch;
      if (ch === quote) quote = null;
    } else if (ch === '"' || ch === "'") {
      quote = ch;
      current += ch;
    } else if (ch === ",") {
      out.push(current.trim());
      current = "";
    } else {
      current += ch;
    }
  }
  if (current.trim() !== "") out.push(current.trim());
  return out.filter((f) => f !== "");
}

/**
 * The families of `stack` the engine has a font for, in order. A family is there when the text it
 * draws differs in width from at least one of two different generic fallbacks written after it: no
 * single font can match both. Generic families stay.
 */
export function availableFamilies(stack: string, measure: MeasureText): string[] {
  const families = splitFamilies(stack);
  const baseline = { serif: measure("serif"), monospace: measure("monospace") };
  return families.filter(
    (family) =>
      ALWAYS_THERE.has(family.toLowerCase()) ||
      measure(`${family}, serif`) !== baseline.serif ||
      measure(`${family}, monospace`) !== baseline.monospace,
  );
}

/**
 * The stacks to set on the root element: each theme stack cut down to what is installed. A stack
 * left without any family, or one already as short as it can be, is not set.
 */
export function trimmedStacks(stacks: Record<string, string>, measure: MeasureText): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [name, stack] of Object.entries(stacks)) {
    const all = splitFamilies(stack);
    const kept = availableFamilies(stack, measure);
    if (kept.length > 0 && kept.length < all.length) out[name] = kept.join(", ");
  }
  return out;
}

const SAMPLE = "mmmmmmmmmmlli WwIiJj Жжщы 0O@";
const UNSET = "1px serif";
/** Where the last result is kept, with the stacks it was worked out for. */
export const FONT_STACKS_KEY = "vantorel.fontStacks";
/** How long after the page's start the installed fonts are checked again. */
const RECHECK_MS = 4000;
/**
 * A check this recent, by any window's page, stands for this page's own: the windows of one start
 * open within seconds of each other and share the web process's main thread, so one check is enough.
 */
export const RECHECK_FRESH_MS = 60_000;

interface KeptStacks {
  source: Record<string, string>;
  trimmed: Record<string, string>;
  /** When the result was measured (ms since the epoch). */
  checkedAt: number;
}

function sameStacks(a: Record<string, string>, b: Record<string, string>): boolean {
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((k) => a[k] === b[k]);
}

/** The kept result when it was worked out for these very stacks. */
export function keptFor(stored: string | null, source: Record<string, string>): Record<string, string> | null {
  if (!stored) return null;
  try {
    const kept = JSON.parse(stored) as Partial<KeptStacks> | null;
    if (!kept || typeof kept.source !== "object" || typeof kept.trimmed !== "object" || !kept.source || !kept.trimmed)
      return null;
    if (!sameStacks(kept.source, source)) return null;
    const trimmed: Record<string, string> = {};
    for (const [name, value] of Object.entries(kept.trimmed)) {
      if (!(name in source) || typeof value !== "string") return null;
      trimmed[name] = value;
    }
    return trimmed;
  } catch {
    return null;
  }
}

/** When the kept result was measured, or 0 when that is not known. */
export function checkedAt(stored: string | null): number {
  try {
    const kept = stored ? (JSON.parse(stored) as Partial<KeptStacks> | null) : null;
    return kept && typeof kept.checkedAt === "number" && Number.isFinite(kept.checkedAt) ? kept.checkedAt : 0;
  } catch {
    return 0;
  }
}

function canvasMeasure(doc: Document): MeasureText | null {
  let ctx: CanvasRenderingContext2D | null = null;
  try {
    ctx = doc.createElement("canvas").getContext("2d");
  } catch {
    // No canvas here.
  }
  if (!ctx) return null;
  const c = ctx;
  return (families) => {
    c.font = UNSET;
    c.font = `40px ${families}`;
    // A list the canvas cannot parse leaves the font as it was: not a width to judge by, so the
    // family is kept.
    return c.font === UNSET ? Number.NaN : c.measureText(SAMPLE).width;
  };
}

function readStorage(storage: Storage | null): string | null {
  try {
    return storage?.getItem(FONT_STACKS_KEY) ?? null;
  } catch {
    return null;
  }
}

function writeStorage(storage: Storage | null, value: KeptStacks): void {
  try {
    storage?.setItem(FONT_STACKS_KEY, JSON.stringify(value));
  } catch {
    // Not kept: the next start works the stacks out again.
  }
}

/**
 * Cuts the document's theme font stacks down to what is installed, as inline root variables.
 * Measuring takes a few tens of milliseconds, so the result of an earlier start is used at once
 * when the theme's stacks are the same, and checked again a little after the page has started
 * (fonts may have been installed or removed since), unless another window's page has just done so.
 */
export function trimDocumentFontStacks(
  doc: Document = document,
  storage: Storage | null = safeLocalStorage(),
  measure: MeasureText | null = canvasMeasure(doc),
  now: () => number = Date.now,
): void {
  if (!measure) return;
  const root = doc.documentElement;
  const computed = getComputedStyle(root);
  const source: Record<string, string> = {};
  for (const name of FONT_STACK_VARIABLES) {
    const value = computed.getPropertyValue(name).trim();
    if (value) source[name] = value;
  }
  const apply = (trimmed: Record<string, string>) => {
    for (const name of Object.keys(source)) {
      if (trimmed[name]) root.style.setProperty(name, trimmed[name]);
      else root.style.removeProperty(name);
    }
  };
  const work = () => {
    const trimmed = trimmedStacks(source, measure);
    writeStorage(storage, { source, trimmed, checkedAt: now() });
    return trimmed;
  };
  const kept = keptFor(readStorage(storage), source);
  if (!kept) {
    apply(work());
    return;
  }
  apply(kept);
  setTimeout(() => {
    const stored = readStorage(storage);
    const recent = now() - checkedAt(stored) < RECHECK_FRESH_MS ? keptFor(stored, source) : null;
    const current = recent ?? work();
    if (!sameStacks(current, kept)) apply(current);
  }, RECHECK_MS);
}

function safeLocalStorage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}
