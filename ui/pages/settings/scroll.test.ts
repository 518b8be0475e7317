import { describe, expect, it } from "vitest";
import { scrollToField, type ScrollDeps } from "./scroll";

/** A page whose field appears after `appearsAfter` lookups (never when null); frames run when the test says. */
function page(appearsAfter: number | null) {
  const log: string[] = [];
  const frames: (() => void)[] = [];
  let lookups = 0;
  const field = { scrollIntoView: (o?: boolean | ScrollIntoViewOptions) => log.push(`field ${JSON.stringify(o)}`) };
  const section = { scrollIntoView: (o?: boolean | ScrollIntoViewOptions) => log.push(`section ${JSON.stringify(o)}`) };
  const deps: ScrollDeps = {
    anchors: {
      get: (label: string) => {
        lookups++;
        return label === "Длина чанка" && appearsAfter !== null && lookups > appearsAfter ? field : undefined;
      },
    } as unknown as ReadonlyMap<string, typeof field>,
    nextFrame: (cb) => void frames.push(cb),
    sectionBlock: (id) => (id === "s-audio" ? section : null),
  };
  const runFrames = () => {
    while (frames.length) frames.shift()!();
  };
  return { log, deps, runFrames, lookups: () => lookups };
}

const result = { section: "s-audio", label: "Длина чанка" };
const CENTER = 'field {"behavior":"smooth","block":"center"}';
const TOP = 'section {"behavior":"smooth","block":"start"}';

describe("scroll to a field", () => {
  it.each<[string, number | null, string[], number]>([
    ["shown at once", 0, [CENTER], 1],
    ["shown after an advanced block opened", 2, [CENTER], 3],
    ["shown at the seventh lookup", 6, [CENTER], 7],
    ["never shown: its section after seven lookups", null, [TOP], 7],
    ["shown too late for the seventh lookup", 7, [TOP], 7],
  ])("%s", (_name, appearsAfter, log, lookups) => {
    const p = page(appearsAfter);
    scrollToField(result, 0, p.deps);
    p.runFrames();
    expect(p.log).toEqual(log);
    expect(p.lookups()).toBe(lookups);
  });

  it("waits for a frame between lookups", () => {
    const p = page(1);
    scrollToField(result, 0, p.deps);
    expect(p.lookups()).toBe(1);
    expect(p.log).toEqual([]);
  });
});
