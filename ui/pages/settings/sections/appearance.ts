/** The appearance section's choices and the conversions between the settings and the controls. */
import { ACCENT_COLORS } from "../../../kit/theme";
import type { Settings } from "../../../assistant/settings";
import type { SelectOption } from "./recording";

export const THEME_OPTIONS: readonly SelectOption[] = [
  { value: "dark", label: "Тёмная" },
  { value: "light", label: "Светлая" },
  { value: "system", label: "Как в системе" },
];

export const ACCENT_SWATCHES: readonly string[] = ACCENT_COLORS;

/** A swatch is outlined while the stored colour is the same colour, whatever its letter case. */
export const swatchSelected = (stored: unknown, swatch: string) =>
  typeof stored === "string" && stored.toLowerCase() === swatch.toLowerCase();

/** What the colour picker gives, as the settings keep it: "#" and six lower-case hex digits. */
export function pickedColor(value: string): string | null {
  const m = /^#?([0-9a-f]{6})$/i.exec(value.trim());
  return m ? `#${m[1].toLowerCase()}` : null;
}

/** The colour input takes only "#rrggbb"; a stored colour of another form shows as the default. */
export const pickerValue = (stored: unknown) => (typeof stored === "string" && pickedColor(stored)) || ACCENT_SWATCHES[0];

/** An opacity of 0..1 as the slider's whole per cent. */
export const opacityPercent = (opacity: number) => Math.round(opacity * 100);
export const percentOpacity = (percent: number) => percent / 100;

export const OPACITY_SLIDER = { min: 40, max: 100, step: 5 } as const;
export const FONT_SIZE_SLIDER = { min: 12, max: 22, step: 1 } as const;

export const formatPercent = (v: number) => `${v}%`;
export const formatPixels = (v: number) => `${v} px`;

export type AppearanceKey = keyof Pick<Settings, "theme" | "accentColor" | "overlayOpacity" | "notesOpacity" | "notesFontSize">;

export const APPEARANCE_TEXTS = {
  title: "Оформление",
  description: "Тема приложения, акцентный цвет и прозрачность оверлея.",
  theme: "Тема",
  accent: "Акцентный цвет",
  accentHint: "Базовый цвет кнопок, выделений и активных состояний.",
  swatch: (color: string) => `Цвет ${color}`,
  ownColor: "Свой цвет",
  overlayOpacity: "Прозрачность оверлея",
  notesOpacity: "Прозрачность закреплённых заметок",
  notesFontSize: "Размер текста в заметках",
} as const;
