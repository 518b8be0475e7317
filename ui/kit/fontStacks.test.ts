import { afterEach, describe, expect, it, vi } from "vitest";
import { FONT_STACKS_KEY, RECHECK_FRESH_MS, availableFamilies, checkedAt, keptFor, splitFamilies, trimDocumentFontStacks, trimmedStacks, type MeasureText } from "./fontStacks";

const SANS = `"Inter", ui-sans-serif, system-ui, -apple-system, "Segoe UI", Roboto, sans-serif`;
const MONO = `ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, "Liberation Mono", "Courier New", monospace`;

/**
 * A text engine with some fonts installed: the first family of a list it has a font for draws the
 * text; every font has a width of its own unless two families share one font.
 */
function engine(fonts: Record<string, string>, widths: Record<string, number>): MeasureText & { calls: string[] } {
  const generic: Record<string, string> = { serif: "Serif Font", "sans-serif": "Sans Font", monospace: "Mono Font" };
  const width: Record<string, number> = { "Serif Font": 100, "Sans Font": 110, "Mono Font": 120, ...widths };
  const calls: string[] = [];
  const measure = (families: string) => {
    calls.push(families);
    for (const f of splitFamilies(families)) {
      const name = f.replace(/^["']|["']$/g, "");
      const font = fonts[name] ?? generic[name];
      if (font) return width[font];
    }
    return width["Serif Font"];
  };
  return Object.assign(measure, { calls });
}

describe("font stacks", () => {
  it.each([
    ["plain names", "a, b , c", ["a", "b", "c"]],
    ["quoted names keep their commas and spaces", `"A, B", 'C D' ,e`, [`"A, B"`, `'C D'`, "e"]],
    ["empty parts", "a,, b,", ["a", "b"]],
    ["one name", "monospace", ["monospace"]],
  ])("splits a family list: %s", (_, stack, families) => {
    expect(splitFamilies(stack)).toEqual(families);
  });

  it.each([
    ["nothing of the list installed", {}, {}, SANS, ["sans-serif"]],
    ["the system font", { "system-ui": "Cantarell" }, { Cantarell: 105 }, SANS, ["system-ui", "sans-serif"]],
    ["the first named font and a later one", { Inter: "Inter", Roboto: "Roboto" }, { Inter: 104, Roboto: 106 }, SANS, [`"Inter"`, "Roboto", "sans-serif"]],
    // A name the font system maps to a metric-compatible font is drawn by the engine: it stays.
    ["an alias of another font", { "Courier New": "Nimbus Mono" }, { "Nimbus Mono": 121 }, MONO, [`"Courier New"`, "monospace"]],
    // A family drawn with the very font a fallback uses is told apart by the other fallback.
    ["a family drawn like the serif fallback", { Menlo: "Serif Font" }, {}, MONO, ["Menlo", "monospace"]],
    ["a family drawn like the monospace fallback", { Menlo: "Mono Font" }, {}, MONO, ["Menlo", "monospace"]],
  ])("keeps what the engine draws, in order: %s", (_, fonts, widths, stack, kept) => {
    expect(availableFamilies(stack, engine(fonts, widths))).toEqual(kept);
  });

  it("keeps a family the canvas cannot parse", () => {
    const measure = (families: string) => (families.startsWith("bad") ? Number.NaN : 100);
    expect(availableFamilies("bad!, sans-serif", measure)).toEqual(["bad!", "sans-serif"]);
  });

  it("sets only the stacks that get shorter", () => {
    const measure = engine({ "Courier New": "Nimbus Mono" }, { "Nimbus Mono": 121 });
    expect(trimmedStacks({ "--font-sans": SANS, "--font-mono": MONO, "--font-x": "serif" }, measure)).toEqual({
      "--font-sans": "sans-serif",
      "--font-mono": `"Courier New", monospace`,
    });
  });

  it.each([
    ["nothing kept", null, null],
    ["not JSON", "{", null],
    ["for other stacks", JSON.stringify({ source: { "--font-sans": "a, b" }, trimmed: { "--font-sans": "b" } }), null],
    ["a value that is not text", JSON.stringify({ source: { "--font-sans": SANS }, trimmed: { "--font-sans": 3 } }), null],
    ["a variable not in the theme", JSON.stringify({ source: { "--font-sans": SANS }, trimmed: { "--font-z": "a" } }), null],
    ["for these stacks", JSON.stringify({ source: { "--font-sans": SANS }, trimmed: { "--font-sans": "sans-serif" } }), { "--font-sans": "sans-serif" }],
  ])("reads a kept result: %s", (_, stored, expected) => {
    expect(keptFor(stored, { "--font-sans": SANS })).toEqual(expected);
  });
});

describe("trimming the document's stacks", () => {
  const root = () => document.documentElement;
  afterEach(() => {
    vi.useRealTimers();
    root().removeAttribute("style");
    localStorage.clear();
  });
  const theme = () => {
    root().style.setProperty("--font-sans", SANS);
    root().style.setProperty("--font-mono", MONO);
  };

  it("measures on the first start, then uses the kept result and checks it again later", () => {
    vi.useFakeTimers();
    theme();
    const first = engine({ "system-ui": "Cantarell" }, { Cantarell: 105 });
    trimDocumentFontStacks(document, localStorage, first);
    expect(root().style.getPropertyValue("--font-sans")).toBe("system-ui, sans-serif");
    expect(root().style.getPropertyValue("--font-mono")).toBe("monospace");
    expect(JSON.parse(localStorage.getItem(FONT_STACKS_KEY)!).source["--font-sans"]).toBe(SANS);

    // A later start's page starts from the theme again; Inter has been installed since.
    vi.advanceTimersByTime(RECHECK_FRESH_MS);
    theme();
    const later = engine({ Inter: "Inter", "system-ui": "Cantarell" }, { Inter: 104, Cantarell: 105 });
    trimDocumentFontStacks(document, localStorage, later);
    expect(later.calls).toEqual([]);
    expect(root().style.getPropertyValue("--font-sans")).toBe("system-ui, sans-serif");
    vi.advanceTimersByTime(4000);
    expect(root().style.getPropertyValue("--font-sans")).toBe(`"Inter", system-ui, sans-serif`);
    expect(root().style.getPropertyValue("--font-mono")).toBe("monospace");
    expect(JSON.parse(localStorage.getItem(FONT_STACKS_KEY)!).trimmed["--font-sans"]).toBe(`"Inter", system-ui, sans-serif`);
  });

  it("checks once for the windows that open together: a page whose check is due uses one just made", () => {
    vi.useFakeTimers();
    theme();
    trimDocumentFontStacks(document, localStorage, engine({}, {}));
    vi.advanceTimersByTime(10 * RECHECK_FRESH_MS);

    // The main page and, a second later, the overlay's page start from the kept result; Inter is new.
    const installed = { Inter: "Inter" };
    const main = engine(installed, { Inter: 104 });
    theme();
    trimDocumentFontStacks(document, localStorage, main);
    vi.advanceTimersByTime(1000);
    const overlay = engine(installed, { Inter: 104 });
    theme();
    trimDocumentFontStacks(document, localStorage, overlay);
    vi.advanceTimersByTime(3000);
    expect(main.calls.length).toBeGreaterThan(0);
    expect(checkedAt(localStorage.getItem(FONT_STACKS_KEY))).toBe(Date.now());
    vi.advanceTimersByTime(1000);
    expect(overlay.calls).toEqual([]);
    expect(root().style.getPropertyValue("--font-sans")).toBe(`"Inter", sans-serif`);

    // A window opened after the check has gone stale checks for itself.
    vi.advanceTimersByTime(RECHECK_FRESH_MS);
    const notes = engine(installed, { Inter: 104 });
    theme();
    trimDocumentFontStacks(document, localStorage, notes);
    vi.advanceTimersByTime(4000);
    expect(notes.calls.length).toBeGreaterThan(0);
  });

  it.each([
    ["nothing kept", null, 0],
    ["not JSON", "{", 0],
    ["kept before the time was noted", JSON.stringify({ source: {}, trimmed: {} }), 0],
    ["a time that is not a number", JSON.stringify({ source: {}, trimmed: {}, checkedAt: "5" }), 0],
    ["a time", JSON.stringify({ source: {}, trimmed: {}, checkedAt: 5 }), 5],
  ])("reads when the kept result was measured: %s", (_, stored, expected) => {
    expect(checkedAt(stored)).toBe(expected);
  });

  it("leaves the theme's stacks when nothing can be measured", () => {
    theme();
    trimDocumentFontStacks(document, localStorage, null);
    expect(root().style.getPropertyValue("--font-sans")).toBe(SANS);
    expect(localStorage.getItem(FONT_STACKS_KEY)).toBeNull();
  });
});
