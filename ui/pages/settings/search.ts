/** The settings page's sections and the search over its fields. */
import {
  BriefcaseBusiness,
  CloudDownload,
  Cpu,
  GraduationCap,
  HardDrive,
  KeyRound,
  Keyboard,
  Mic,
  Palette,
  Radio,
  ShieldCheck,
  Video,
  type LucideIcon,
} from "lucide-react";
import { hotkeySearchEntries } from "./hotkeys";

const buildEnv: Record<string, string | undefined> =
  (import.meta as ImportMeta & { env?: Record<string, string | undefined> }).env ?? {};

/** The job site's domain: a build setting, as for the native job-site window. */
export const JOB_SITE_HOST = buildEnv.VITE_JOB_SITE_HOST || "hh.invalid";

export type SectionId =
  | "s-permissions"
  | "s-kabinet"
  | "s-hh"
  | "s-zenro"
  | "s-models"
  | "s-appearance"
  | "s-audio"
  | "s-recording"
  | "s-transcription"
  | "s-storage"
  | "s-privacy"
  | "s-updates"
  | "s-hotkeys";

export interface SettingsSectionInfo {
  id: SectionId;
  label: string;
  icon: LucideIcon;
}

export const SETTINGS_SECTIONS: readonly SettingsSectionInfo[] = [
  { id: "s-kabinet", label: "Кабинет", icon: GraduationCap },
  { id: "s-hh", label: JOB_SITE_HOST, icon: BriefcaseBusiness },
  { id: "s-zenro", label: "Zenro AI", icon: KeyRound },
  { id: "s-models", label: "Модели и слоты", icon: Cpu },
  { id: "s-appearance", label: "Оформление", icon: Palette },
  { id: "s-audio", label: "Запись звука", icon: Radio },
  { id: "s-recording", label: "Запись", icon: Video },
  { id: "s-transcription", label: "Транскрипция", icon: Mic },
  { id: "s-storage", label: "Хранение", icon: HardDrive },
  { id: "s-privacy", label: "Приватность", icon: ShieldCheck },
  { id: "s-updates", label: "Обновления", icon: CloudDownload },
  { id: "s-hotkeys", label: "Горячие клавиши", icon: Keyboard },
];

/** Put in front of the list only while the permissions section is shown; never searched. */
export const PERMISSIONS_SECTION: SettingsSectionInfo = { id: "s-permissions", label: "Разрешения", icon: ShieldCheck };

export interface SearchEntry {
  section: SectionId;
  label: string;
  keywords?: string;
  advanced?: boolean;
}

const A = true;

export const SETTINGS_SEARCH_INDEX: readonly SearchEntry[] = [
  { section: "s-kabinet", label: "Код из кабинета", keywords: "кордавия кабинет код подключить ментор куратор собес" },
  {
    section: "s-hh",
    label: "Автоотклики на hh",
    keywords: "hh хэдхантер headhunter отклики вакансии резюме сопроводительное письмо",
  },
  { section: "s-zenro", label: "API-ключ", keywords: "zenro токен доступ оплата" },
  { section: "s-zenro", label: "Base URL", keywords: "шлюз адрес сервер эндпоинт", advanced: A },
  { section: "s-models", label: "Лимит автоподсказок за сессию", keywords: "бюджет деньги рубли расход", advanced: A },
  { section: "s-models", label: "Детектор вопросов", keywords: "эвристика мини-llm вопрос", advanced: A },
  { section: "s-appearance", label: "Тема", keywords: "тёмная светлая системная dark light" },
  { section: "s-appearance", label: "Акцентный цвет", keywords: "цвет кнопок выделение" },
  { section: "s-appearance", label: "Прозрачность оверлея", keywords: "суфлёр" },
  { section: "s-appearance", label: "Прозрачность закреплённых заметок", keywords: "заметки" },
  { section: "s-appearance", label: "Размер текста в заметках", keywords: "шрифт кегль" },
  { section: "s-audio", label: "Источник звука", keywords: "микрофон собеседник система" },
  { section: "s-audio", label: "Режим записи", keywords: "vad хоткей мгновенный захват" },
  { section: "s-audio", label: "Микрофон", keywords: "устройство вход" },
  { section: "s-audio", label: "Длина пре-ролл буфера", keywords: "преролл секунды" },
  { section: "s-audio", label: "Длина захвата", keywords: "секунды буфер" },
  { section: "s-audio", label: "Очищать буфер после захвата" },
  { section: "s-audio", label: "Детекция речи", keywords: "vad тишина", advanced: A },
  { section: "s-audio", label: "Разбивать на чанки", advanced: A },
  { section: "s-audio", label: "Длина чанка", keywords: "секунды", advanced: A },
  { section: "s-audio", label: "Порог тишины", keywords: "пауза vad секунды", advanced: A },
  { section: "s-recording", label: "Движок записи", keywords: "ffmpeg кодек скачать mp4 чёрный квадрат" },
  { section: "s-recording", label: "Экран для записи", keywords: "монитор дисплей" },
  { section: "s-recording", label: "Пресет качества", keywords: "качество гб вес" },
  { section: "s-recording", label: "Папка для записей", keywords: "путь директория куда сохраняется видео" },
  { section: "s-recording", label: "Что записывать", keywords: "окно весь экран спрашивать", advanced: A },
  { section: "s-recording", label: "Частота кадров", keywords: "fps", advanced: A },
  { section: "s-recording", label: "Макс. разрешение", keywords: "1080p 720p 4k", advanced: A },
  { section: "s-recording", label: "Битрейт аудио", keywords: "kbps звук", advanced: A },
  { section: "s-recording", label: "Обработка речи в записи", keywords: "шум громкость выравнивание", advanced: A },
  { section: "s-transcription", label: "Движок", keywords: "локальная модель облако stt" },
  { section: "s-transcription", label: "STT-модель", keywords: "whisper" },
  { section: "s-transcription", label: "Свой STT-сервер (опционально)", keywords: "адрес эндпоинт локальный" },
  { section: "s-transcription", label: "API-ключ STT-сервера", keywords: "токен" },
  { section: "s-transcription", label: "Папка транскриптов", keywords: "путь директория куда сохраняется текст" },
  { section: "s-transcription", label: "Основной язык", keywords: "русский english", advanced: A },
  { section: "s-transcription", label: "Модель разделения голосов", keywords: "диаризация спикеры", advanced: A },
  { section: "s-transcription", label: "Своя модель (папка)", keywords: "sherpa onnx путь", advanced: A },
  { section: "s-transcription", label: "Потоки CPU fallback", keywords: "threads directml", advanced: A },
  { section: "s-privacy", label: "Скрывать приложение от записи экрана", keywords: "приватность демонстрация оверлей" },
  { section: "s-updates", label: "Автоматически проверять обновления", keywords: "версия апдейт" },
];

export type SearchResult =
  | { section: SectionId; label: string; isSection: true }
  | { section: SectionId; label: string; isSection?: false; keywords?: string; advanced?: boolean };

export const SEARCH_LIMIT = 10;

export function normalizeSearchText(text: string): string {
  return text.toLowerCase().replaceAll("ё", "е");
}

export function sectionLabel(id: string): string {
  return SETTINGS_SECTIONS.find((s) => s.id === id)?.label ?? "";
}

function tokensOf(query: string): string[] {
  return normalizeSearchText(query)
    .split(/\s+/)
    .filter((t) => t !== "");
}

/** At most ten results: the matching sections first, then the matching fields. */
export function searchSettings(query: string): SearchResult[] {
  const tokens = tokensOf(query);
  if (tokens.length === 0) return [];
  const all = (text: string) => tokens.every((t) => text.includes(t));
  const candidates: SearchEntry[] = [...SETTINGS_SEARCH_INDEX, ...hotkeySearchEntries()];
  const matches = candidates.filter((c) =>
    all(normalizeSearchText(`${c.label} ${c.keywords ?? ""} ${sectionLabel(c.section)}`)),
  );
  const byLabel = matches.filter((c) => all(normalizeSearchText(c.label)));
  const rest = matches.filter((c) => !all(normalizeSearchText(c.label)));
  const sections: SearchResult[] = SETTINGS_SECTIONS.filter((s) => all(normalizeSearchText(s.label))).map((s) => ({
    section: s.id,
    label: s.label,
    isSection: true,
  }));
  const fields: SearchResult[] = [...byLabel, ...rest].map((c) => ({
    section: c.section,
    label: c.label,
    keywords: c.keywords,
    advanced: c.advanced,
  }));
  return [...sections, ...fields].slice(0, SEARCH_LIMIT);
}

/** The results the page lists: the job-site ones only while the cabinet is paired. */
export function shownResults(results: readonly SearchResult[], kabinetConnected: boolean): SearchResult[] {
  return kabinetConnected ? [...results] : results.filter((r) => r.section !== "s-hh");
}

/** The sections the page shows, in order. */
export function shownSections(options: { permissions: boolean; kabinetConnected: boolean }): SettingsSectionInfo[] {
  const list = SETTINGS_SECTIONS.filter((s) => s.id !== "s-hh" || options.kabinetConnected);
  return options.permissions ? [PERMISSIONS_SECTION, ...list] : list;
}

/** The active section: the last whose top is at most `threshold` px below the column's top. */
export function activeSection(tops: readonly { id: string; top: number }[], columnTop: number, threshold = 96): string | null {
  let active: string | null = null;
  for (const { id, top } of tops) if (top - columnTop <= threshold) active = id;
  return active ?? tops[0]?.id ?? null;
}
