/** How the storage section presents the areas that the application keeps on disk. */
import type { StorageArea } from "../../../bridge/types";

export type StorageIcon = "video" | "transcripts" | "history" | "models" | "logs" | "disk";

export interface StorageAreaLook {
  label: string;
  icon: StorageIcon;
  color: string;
}

const OTHER_COLOR = "#64748b";

export const STORAGE_AREAS: Readonly<Record<string, StorageAreaLook>> = Object.freeze({
  videos: { label: "Видео", icon: "video", color: "#14b8a6" },
  transcripts: { label: "Транскрипты", icon: "transcripts", color: "#8b5cf6" },
  history: { label: "История сессий", icon: "history", color: "#ec4899" },
  models: { label: "Модели", icon: "models", color: "#f59e0b" },
  logs: { label: "Логи записи", icon: "logs", color: OTHER_COLOR },
});

/** An area the section does not know is shown by its id with the disk icon. */
export function storageAreaLook(id: string): StorageAreaLook {
  return Object.hasOwn(STORAGE_AREAS, id) ? STORAGE_AREAS[id] : { label: id, icon: "disk", color: OTHER_COLOR };
}

const KIB = 1024;
const MIB = KIB * 1024;
const GIB = MIB * 1024;

export function formatBytes(n: number): string {
  if (n >= GIB) return `${(n / GIB).toFixed(2)} ГБ`;
  if (n >= MIB) return `${Math.round(n / MIB)} МБ`;
  if (n >= KIB) return `${Math.round(n / KIB)} КБ`;
  return `${n} Б`;
}

/** A byte count as the native side may send it: anything but a non-negative finite number is 0. */
const bytesOf = (area: StorageArea) => (Number.isFinite(area.bytes) && area.bytes > 0 ? area.bytes : 0);

export function totalBytes(areas: readonly StorageArea[]): number {
  return areas.reduce((sum, a) => sum + bytesOf(a), 0);
}

export interface BarSegment {
  id: string;
  color: string;
  /** Share of the total in per cent. */
  percent: number;
}

/** One segment per area that holds data, in list order, as wide as its share of the total. */
export function storageBarSegments(areas: readonly StorageArea[]): BarSegment[] {
  const total = totalBytes(areas);
  if (total <= 0) return [];
  return areas
    .filter((a) => bytesOf(a) > 0)
    .map((a) => ({ id: a.id, color: storageAreaLook(a.id).color, percent: (bytesOf(a) / total) * 100 }));
}

/** The row whose data the trash button clears: only the recording logs, and only when they hold data. */
export const canClearArea = (area: StorageArea) => area.id === "logs" && bytesOf(area) > 0;

export const STORAGE_TEXTS = {
  title: "Хранение",
  description: "Что приложение держит на диске. Клик по строке открывает папку.",
  recount: "Пересчитать",
  recountTip: "Пересчитать занятое место",
  counting: "Считаю занятое место…",
  barLabel: "Распределение занятого места",
  total: "Всего: ",
  clearTip:
    "Очистить: ffmpeg-логи, манифесты и остатки аудиодорожек. Готовые видео не трогает; недоступно во время записи.",
} as const;
