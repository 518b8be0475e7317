/**
 * Replaces native `title` tooltips (which the web view draws late and unstyled) with one
 * themed tooltip element per page. Elements opt out with `data-keep-title`.
 */

const HINT_ATTR = "data-hint";
const KEEP_ATTR = "data-keep-title";
const DELAY_MS = 450;
const EDGE = 8;
const GAP = 6;

/** Moves a non-blank `title` into `data-hint` (and `aria-label` for elements without text). */
export function convertTitle(el: Element): void {
  if (el.hasAttribute(KEEP_ATTR) || !el.hasAttribute("title")) return;
  const text = (el.getAttribute("title") ?? "").trim();
  el.removeAttribute("title");
  if (!text) return;
  el.setAttribute(HINT_ATTR, text);
  if (!el.hasAttribute("aria-label") && !(el.textContent ?? "").trim()) el.setAttribute("aria-label", text);
}

function convertTree(el: Element): void {
  convertTitle(el);
  el.querySelectorAll("[title]").forEach(convertTitle);
}

/** Places a box of the given size under the anchor, or above it when it would leave the window. */
export function placeTooltip(
  anchor: { left: number; top: number; bottom: number; width: number },
  box: { width: number; height: number },
  view: { width: number; height: number },
): { left: number; top: number } {
  const maxLeft = view.width - box.width - EDGE;
  let left = anchor.left + anchor.width / 2 - box.width / 2;
  left = maxLeft < EDGE ? EDGE : Math.min(Math.max(left, EDGE), maxLeft);
  let top = anchor.bottom + GAP;
  if (top + box.height > view.height - EDGE) top = Math.max(EDGE, anchor.top - GAP - box.height);
  return { left: Math.round(left), top: Math.round(top) };
}

let installed = false;

export function installTooltips(doc: Document = document): void {
  if (installed) return;
  installed = true;
  const win = doc.defaultView ?? window;

  let tip: HTMLDivElement | null = null;
  let current: Element | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const tooltipElement = () => {
    if (tip) return tip;
    tip = doc.createElement("div");
    tip.setAttribute("role", "tooltip");
    Object.assign(tip.style, {
      position: "fixed",
      zIndex: "2147483647",
      pointerEvents: "none",
      maxWidth: "280px",
      padding: "5px 8px",
      borderRadius: "6px",
      fontSize: "11px",
      lineHeight: "1.35",
      whiteSpace: "pre-line",
      background: "var(--popover)",
      color: "var(--popover-foreground)",
      border: "1px solid var(--border)",
      boxShadow: "0 6px 20px rgb(0 0 0 / 35%)",
      transition: "opacity 0.1s",
      opacity: "0",
      left: "0px",
      top: "0px",
    } satisfies Partial<CSSStyleDeclaration>);
    doc.body.appendChild(tip);
    return tip;
  };

  const show = (el: Element, text: string) => {
    const t = tooltipElement();
    t.textContent = text;
    t.style.display = "block";
    const r = el.getBoundingClientRect();
    const { left, top } = placeTooltip(
      r,
      { width: t.offsetWidth, height: t.offsetHeight },
      { width: win.innerWidth, height: win.innerHeight },
    );
    t.style.left = `${left}px`;
    t.style.top = `${top}px`;
    t.style.opacity = "1";
  };

  const hide = () => {
    current = null;
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (tip) tip.style.opacity = "0";
  };

  convertTree(doc.documentElement);
  new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === "attributes") {
        if (record.target instanceof Element) convertTitle(record.target);
      } else {
        record.addedNodes.forEach((node) => {
          if (node instanceof Element) convertTree(node);
        });
      }
    }
  }).observe(doc.documentElement, { subtree: true, childList: true, attributes: true, attributeFilter: ["title"] });

  doc.addEventListener(
    "pointerover",
    (event) => {
      const target = event.target instanceof Element ? event.target : null;
      const el = target?.closest(`[${HINT_ATTR}]`) ?? null;
      if (!el) {
        if (current) hide();
        return;
      }
      if (el === current) return;
      current = el;
      if (timer !== null) clearTimeout(timer);
      const text = el.getAttribute(HINT_ATTR) ?? "";
      timer = setTimeout(() => {
        timer = null;
        if (current === el && el.isConnected) show(el, text);
      }, DELAY_MS);
    },
    true,
  );
  for (const type of ["pointerdown", "keydown", "wheel", "pointerleave", "blur"]) {
    doc.addEventListener(type, hide, true);
  }
  win.addEventListener("blur", hide);
}
