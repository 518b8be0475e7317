/** What the recording section offers and writes: quality presets, video options and displays. */
import type { Settings } from "../../../assistant/settings";
import type { NativeDisplay } from "../../../bridge/types";

export interface SelectOption {
  value: string;
  label: string;
}

export type QualityKey = Settings["videoQuality"];

export interface QualityPreset {
  key: QualityKey;
  label: string;
  frameRate: number;
  maxHeight: number;
  audioBitrateKbps: number;
}

// "medium" once wrote 160 kbps, a rate the bit-rate field does not offer; it writes 192 now,
// the nearest offered rate that does not lower the sound of a preset called "high quality".
export const QUALITY_PRESETS: readonly QualityPreset[] = [
  { key: "high", label: "Максимум · 4K · ≈7 ГБ/час", frameRate: 30, maxHeight: 2160, audioBitrateKbps: 192 },
  { key: "medium", label: "Высокое · 1080p · ≈2,5 ГБ/час", frameRate: 30, maxHeight: 1080, audioBitrateKbps: 192 },
  { key: "low", label: "Стандарт · 720p · ≈1,3 ГБ/час", frameRate: 30, maxHeight: 720, audioBitrateKbps: 128 },
  {
    key: "economy",
    label: "Эконом · 480p · ≈0,7 ГБ/час — для слабых компьютеров",
    frameRate: 30,
    maxHeight: 480,
    audioBitrateKbps: 128,
  },
];

export const QUALITY_OPTIONS: readonly SelectOption[] = QUALITY_PRESETS.map((p) => ({ value: p.key, label: p.label }));

export const FRAME_RATE_OPTIONS: readonly SelectOption[] = [
  { value: "24", label: "24 fps" },
  { value: "30", label: "30 fps" },
  { value: "60", label: "60 fps" },
];

export const MAX_HEIGHT_OPTIONS: readonly SelectOption[] = [
  { value: "480", label: "480p" },
  { value: "720", label: "720p" },
  { value: "1080", label: "1080p" },
  { value: "1440", label: "1440p" },
  { value: "2160", label: "4K (2160p)" },
];

const bitrateLabel = (kbps: string) => `${kbps} kbps`;

export const AUDIO_BITRATE_OPTIONS: readonly SelectOption[] = ["128", "192", "256"].map((v) => ({
  value: v,
  label: bitrateLabel(v),
}));

/**
 * The bit rates to offer for the stored one. A rate the list lacks (160 from an older preset, or
 * one typed into the file) is offered too, labelled like the others, so it shows as what it is
 * and stays choosable until the user picks another.
 */
export function audioBitrateOptions(stored: unknown): SelectOption[] {
  const value = typeof stored === "number" && Number.isFinite(stored) && stored > 0 ? String(stored) : null;
  if (value === null || AUDIO_BITRATE_OPTIONS.some((o) => o.value === value)) return [...AUDIO_BITRATE_OPTIONS];
  return [...AUDIO_BITRATE_OPTIONS, { value, label: bitrateLabel(value) }].sort((a, b) => Number(a.value) - Number(b.value));
}

type PresetKey = "videoQuality" | "videoFrameRate" | "videoMaxHeight" | "audioBitrateKbps";
export type PresetWrite = { [K in PresetKey]: [K, Settings[K]] }[PresetKey];

/** The keys a preset writes, in the order they are written; none for an unknown preset. */
export function presetWrites(key: string): PresetWrite[] {
  const preset = QUALITY_PRESETS.find((p) => p.key === key);
  if (!preset) return [];
  return [
    ["videoQuality", preset.key],
    ["videoFrameRate", preset.frameRate],
    ["videoMaxHeight", preset.maxHeight],
    ["audioBitrateKbps", preset.audioBitrateKbps],
  ];
}

export type UpdateSetting = <K extends keyof Settings>(key: K, value: Settings[K]) => unknown;

/**
 * Writes a preset's keys one after the other, each started before the next so the settings in
 * memory change in the preset's order; resolves when all are stored.
 */
export async function applyQualityPreset(key: string, updateSetting: UpdateSetting): Promise<void> {
  const pending = presetWrites(key).map(([k, v]) => updateSetting(k, v as never));
  await Promise.all(pending);
}

export const MAIN_DISPLAY_LABEL = "Основной экран";

/** The display choice: the main display, every known one, and a stored one no longer connected. */
export function displayOptions(displays: readonly NativeDisplay[], stored: string): SelectOption[] {
  const options: SelectOption[] = [{ value: "", label: MAIN_DISPLAY_LABEL }];
  displays.forEach((d, i) => {
    options.push({
      value: d.name,
      label: `Экран ${i + 1} — ${d.width}×${d.height}${d.primary ? " · основной" : ""}`,
    });
  });
  if (stored !== "" && !displays.some((d) => d.name === stored)) {
    options.push({ value: stored, label: `${stored} (отключён — пишется основной)` });
  }
  return options;
}

/** The display field shows only when there is a choice to make. */
export const showsDisplayChoice = (displays: readonly NativeDisplay[]) => displays.length > 1;

/** A select's text value as the number the settings keep; null when it is not one. */
export function optionNumber(value: string): number | null {
  const n = Number(value);
  return value.trim() !== "" && Number.isFinite(n) ? n : null;
}

export const RECORDING_TEXTS = {
  title: "Запись",
  description: "Какой экран, куда и в каком качестве пишется видео сессии.",
  display: "Экран для записи",
  displayHint: "Какой монитор попадает в видео. Транскрипция и подсказки от этого не зависят.",
  preset: "Пресет качества",
  folder: "Папка для записей",
  // The default folder is the Vantorel folder inside the user's Videos folder (XDG).
  folderHint: "Пусто — папка Vantorel в вашей папке «Видео» (обычно ~/Videos/Vantorel). Транскрипт и отчёт хранятся в «Истории».",
  folderPlaceholder: "~/Videos/Vantorel (по умолчанию)",
  choose: "Выбрать…",
  source: "Что записывать",
  sourceHint:
    "«Весь экран» — сессия начинается сразу, ничего спрашивать не будем. «Спрашивать» — перед каждой сессией macOS покажет свою панель выбора, где можно взять как окно, так и экран целиком. Звук идёт за выбором: выбрали окно — пишется звук этого приложения.",
  frameRate: "Частота кадров",
  maxHeight: "Макс. разрешение",
  bitrate: "Битрейт аудио",
  bitrateHint: "Применяется к итоговой записи.",
  cleanup: "Обработка речи в записи",
  cleanupHint:
    "Убирает шум и выравнивает громкость сторон, чтобы вас не было еле слышно на фоне собеседника. Меняет только готовый файл — на живой транскрипт не влияет.",
} as const;

export const RECORDING_SOURCE_OPTIONS: readonly SelectOption[] = [
  { value: "screen", label: "Весь экран" },
  { value: "ask", label: "Спрашивать перед сессией" },
];
