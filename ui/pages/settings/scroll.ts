/** Bringing a chosen field or section into view. */
import { fieldAnchors } from "./controls";

/** How long a chosen field stays outlined. */
export const HIGHLIGHT_MS = 2200;
/** Lookups of a field before falling back to its section: an advanced block just opened needs a frame or two. */
export const FIELD_LOOKUPS = 7;

type Scrollable = Pick<HTMLElement, "scrollIntoView">;

export interface ScrollDeps {
  anchors: ReadonlyMap<string, Scrollable>;
  nextFrame: (callback: () => void) => void;
  sectionBlock: (id: string) => Scrollable | null;
}

const pageDeps: ScrollDeps = {
  anchors: fieldAnchors,
  nextFrame: (callback) => void requestAnimationFrame(() => callback()),
  sectionBlock: (id) => document.getElementById(id),
};

export function scrollToSection(id: string, deps: Pick<ScrollDeps, "sectionBlock"> = pageDeps): void {
  deps.sectionBlock(id)?.scrollIntoView({ behavior: "smooth", block: "start" });
}

/** Scrolls the field to the middle of the view, or after the last failed lookup its section to the top. */
export function scrollToField(result: { section: string; label: string }, attempt = 0, deps: ScrollDeps = pageDeps): void {
  const el = deps.anchors.get(result.label);
  if (el) {
    el.scrollIntoView({ behavior: "smooth", block: "center" });
    return;
  }
  if (attempt < FIELD_LOOKUPS - 1) {
    deps.nextFrame(() => scrollToField(result, attempt + 1, deps));
    return;
  }
  scrollToSection(result.section, deps);
}
