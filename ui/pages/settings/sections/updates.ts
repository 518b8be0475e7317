/** Texts and rules of the updates and privacy sections. */
import type { PlatformInfo } from "../../../bridge/types";

/**
 * The installers offered for another system are the macOS packages. This build runs on Linux
 * and has no macOS package of its own to point to, so they are offered only where the platform
 * is known to be neither (which this build never reports).
 */
export function offersOtherInstallers(info: PlatformInfo | null | undefined): boolean {
  return info != null && info.os !== "macos" && info.os !== "linux";
}

/** The line beside the manual check: its last message, else the version once known. */
export function updateStatusLine(message: string | null, version: string): string {
  if (message) return message;
  return version ? `Текущая версия: ${version}` : "";
}

export const UPDATES_TEXTS = {
  title: "Обновления",
  description:
    "Приложение само проверяет наличие новой версии при запуске и скачивает её в фоне. Устанавливается по вашему клику на баннере в меню — сессия не прерывается.",
  auto: "Автоматически проверять обновления",
  autoHint: "При запуске проверять облачный канал обновлений и скачивать новую версию, если она есть.",
  checkNow: "Проверить сейчас",
  otherSystems: "Ванторел есть и для Mac:",
  arm: "Apple Silicon",
  intel: "Intel",
} as const;

export const PRIVACY_TEXTS = {
  title: "Приватность",
  description: "Одна настройка на всё приложение: и панель управления, и оверлей.",
  hide: "Скрывать приложение от записи экрана",
  // X11 has no way to keep a window out of other programs' captures: the switch is kept for
  // the day the system offers one, and the hint says so instead of promising it.
  hint: "В Linux (X11) окна нельзя скрыть от записи экрана: панель и оверлей будут видны в записи и демонстрации, даже когда настройка включена.",
} as const;
