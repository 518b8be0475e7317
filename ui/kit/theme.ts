export const ACCENT_COLORS = ["#14b8a6", "#22c55e", "#eab308", "#3b82f6", "#8b5cf6"] as const;

export type ThemeName = "system" | "dark" | "light";

export interface Appearance {
  theme: string;
  accentColor?: string | null;
  overlayOpacity?: number | null;
}

const HEX_COLOR = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i;

/** Six lower-case hex digits of a CSS hex colour, or null when it is not one. */
function hexDigits(color: string): string | null {
  const match = HEX_COLOR.exec(color.trim());
  if (!match) return null;
  const digits = match[1].toLowerCase();
  return digits.length === 3 ? digits.replace(/./g, (d) => d + d) : digits;
}

export function isHexColor(color: unknown): color is string {
  return typeof color === "string" && hexDigits(color) !== null;
}

/** Text colour that stays readable on the given accent (dark text on light accents). */
export function readableTextColor(color: string): string {
  const digits = hexDigits(color);
  if (!digits) return "#ffffff";
  const [r, g, b] = [0, 2, 4].map((i) => {
    const c = parseInt(digits.slice(i, i + 2), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  const luminance = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  return luminance > 0.45 ? "#12100a" : "#ffffff";
}

export function clampOverlayOpacity(opacity: number | null | undefined): number {
  if (opacity == null || opacity === 0 || !Number.isFinite(opacity)) return 1;
  return Math.min(1, Math.max(0.3, opacity));
}

const DARK_QUERY = "(prefers-color-scheme: dark)";

function systemPrefersDark(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(DARK_QUERY).matches;
}

let detachSchemeListener: (() => void) | null = null;

/** Applies theme, accent and overlay opacity to the document root; "system" follows the OS scheme live. */
export function applyAppearance(appearance: Appearance): void {
  const root = document.documentElement;
  const theme = appearance.theme === "system" ? (systemPrefersDark() ? "dark" : "light") : String(appearance.theme);
  root.setAttribute("data-theme", theme);
  root.classList.toggle("dark", theme === "dark");

  const accent = appearance.accentColor;
  if (typeof accent === "string" && isHexColor(accent)) {
    root.style.setProperty("--primary", accent);
    root.style.setProperty("--ring", accent);
    root.style.setProperty("--primary-foreground", readableTextColor(accent));
  }

  root.style.setProperty("--overlay-opacity", String(clampOverlayOpacity(appearance.overlayOpacity)));

  detachSchemeListener?.();
  detachSchemeListener = null;
  if (appearance.theme === "system" && typeof window.matchMedia === "function") {
    const query = window.matchMedia(DARK_QUERY);
    const onChange = () => applyAppearance(appearance);
    query.addEventListener("change", onChange);
    detachSchemeListener = () => query.removeEventListener("change", onChange);
  }
}
