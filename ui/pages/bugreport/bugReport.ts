/**
 * The bug report dialog's rules and state, without React: the diagnostics text, the signed
 * reporter line, the screenshot choice and the send with its states. The dialog component
 * only draws what `BugReportModel` holds.
 */
import type { BugReport } from "../../bridge/types";
import { errorText } from "../../kit/errors";

export const MAX_BUG_SCREENSHOTS = 5;
/** The description's length limit; the native side allows the same number of characters. */
export const MAX_BUG_DESCRIPTION = 20000;
export const MAX_BUG_NAME = 200;
/** How long the thanks stay on screen before the dialog closes itself. */
export const SENT_CLOSE_DELAY_MS = 1600;

export const BUG_TEXTS = Object.freeze({
  title: "Сообщить о проблеме",
  close: "Закрыть",
  nameLabel: "Ваше имя",
  namePlaceholder: "как к вам обращаться",
  descriptionLabel: "Что пошло не так?",
  descriptionPlaceholder: "Опишите, что случилось и что вы делали перед этим. Чем подробнее — тем быстрее починим.",
  hint: "PNG, JPG или WebP, не больше 15 МБ каждый.",
  diagnostics:
    "Приложить версию, настройки, последнюю ошибку и данные о железе (ОС, процессор, ОЗУ) — чтобы понять, на какой машине сломалось. Без транскрипта, звука и ключей.",
  tooMany: `Можно прикрепить не больше ${MAX_BUG_SCREENSHOTS} скриншотов.`,
  sent: "Спасибо! Отчёт отправлен — разберёмся.",
  cancel: "Отмена",
  send: "Отправить",
  dialogTitle: "Скриншоты к отчёту",
  filterName: "Изображения",
  anonymous: "без имени",
});

export const SCREENSHOT_EXTENSIONS = Object.freeze(["png", "jpg", "jpeg", "webp"]);

export function attachButtonText(count: number): string {
  return count === 0
    ? `Прикрепить скриншоты — до ${MAX_BUG_SCREENSHOTS} штук`
    : `Скриншоты: ${count} из ${MAX_BUG_SCREENSHOTS} — изменить`;
}

export const removeLabel = (name: string) => `Убрать ${name}`;

/**
 * The last non-empty component of a path split at "/" or "\". A trailing separator is not a
 * component: a folder typed as "/home/anna/models/my/" is "my", never the whole path.
 */
export function pathName(path: string): string {
  const parts = path.split(/[/\\]/).filter((p) => p !== "");
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

export interface DiagnosticsSettings {
  transcriptionEngine: string;
  localSttCustomDir: string;
  localSttModelId: string;
  audioSource: string;
  recordingMode: string;
  theme: string;
}

/** Seven lines about the version and the settings; no transcript, audio, keys or install id. */
export function buildDiagnostics(settings: DiagnosticsSettings, version: string, lastError: string | null): string {
  const model = settings.localSttCustomDir !== "" ? `custom:${pathName(settings.localSttCustomDir)}` : settings.localSttModelId;
  return [
    `app: vantorel ${version}`,
    `engine: ${settings.transcriptionEngine}`,
    `localModel: ${model}`,
    `audioSource: ${settings.audioSource}`,
    `recordingMode: ${settings.recordingMode}`,
    `theme: ${settings.theme}`,
    `lastError: ${lastError ? lastError : "—"}`,
  ].join("\n");
}

/** The name (or "без имени") signed with the first eight characters of the install id. */
export function reporterLine(name: string, installId: string): string {
  const who = name.trim() || BUG_TEXTS.anonymous;
  const id = installId.slice(0, 8) || "?";
  return `${who} [${id}]`;
}

/** What the system file dialog's answer does to the list: null when it was cancelled. */
export function screenshotChoice(answer: string | string[] | null | undefined): { paths: string[]; error: string | null } | null {
  if (answer == null) return null;
  const all = typeof answer === "string" ? [answer] : answer.filter((p): p is string => typeof p === "string");
  return {
    paths: all.slice(0, MAX_BUG_SCREENSHOTS),
    error: all.length > MAX_BUG_SCREENSHOTS ? BUG_TEXTS.tooMany : null,
  };
}

export type BugStatus = "idle" | "sending" | "sent" | "error";

export interface BugReportState {
  name: string;
  description: string;
  diagnostics: boolean;
  version: string;
  screenshots: string[];
  status: BugStatus;
  error: string;
}

export interface BugReportSettings extends DiagnosticsSettings {
  coachName: string;
  installId: string;
}

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
}

export interface BugReportDeps {
  version(): Promise<string>;
  pickScreenshots(): Promise<string | string[] | null>;
  send(report: BugReport): Promise<unknown>;
  timers: Timers;
}

export interface SendContext {
  settings: BugReportSettings;
  lastError: string | null;
  onSaveName(name: string): void;
  onClose(): void;
}

export const isBlank = (text: string) => text.trim() === "";

/** The dialog's state for the life of the window; the diagnostics choice survives reopening. */
export class BugReportModel {
  private state: BugReportState = {
    name: "",
    description: "",
    diagnostics: true,
    version: "",
    screenshots: [],
    status: "idle",
    error: "",
  };
  private listeners = new Set<() => void>();

  constructor(private readonly deps: BugReportDeps) {}

  readonly subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };
  readonly getState = (): BugReportState => this.state;

  private set(patch: Partial<BugReportState>) {
    this.state = { ...this.state, ...patch };
    this.listeners.forEach((l) => l());
  }

  /** A fresh form with the stored name; the version is asked again (a failure keeps the old one). */
  open(coachName: string): void {
    this.set({ name: coachName, description: "", screenshots: [], status: "idle", error: "" });
    this.deps.version().then(
      (version) => this.set({ version: String(version ?? "") }),
      () => {},
    );
  }

  setName = (name: string) => this.set({ name: name.slice(0, MAX_BUG_NAME) });
  setDescription = (description: string) => this.set({ description: description.slice(0, MAX_BUG_DESCRIPTION) });
  setDiagnostics = (diagnostics: boolean) => this.set({ diagnostics });

  async chooseScreenshots(): Promise<void> {
    if (this.state.status === "sending") return;
    let answer: string | string[] | null;
    try {
      answer = await this.deps.pickScreenshots();
    } catch {
      return;
    }
    const choice = screenshotChoice(answer);
    if (!choice) return;
    this.set({
      screenshots: choice.paths,
      status: choice.error ? "error" : "idle",
      error: choice.error ?? "",
    });
  }

  /** Removing a file leaves the status and its message as they are. */
  removeScreenshot(index: number): void {
    if (this.state.status === "sending") return;
    this.set({ screenshots: this.state.screenshots.filter((_, i) => i !== index) });
  }

  report(settings: BugReportSettings, lastError: string | null): BugReport {
    const s = this.state;
    return {
      message: s.description,
      reporter: reporterLine(s.name, settings.installId),
      diagnostics: s.diagnostics ? buildDiagnostics(settings, s.version, lastError) : null,
      attachments: [...s.screenshots],
    };
  }

  async send({ settings, lastError, onSaveName, onClose }: SendContext): Promise<void> {
    if (isBlank(this.state.description) || this.state.status === "sending") return;
    this.set({ status: "sending", error: "" });
    const name = this.state.name.trim();
    if (name !== "" && name !== settings.coachName) onSaveName(name);
    try {
      await this.deps.send(this.report(settings, lastError));
    } catch (e) {
      this.set({ status: "error", error: errorText(e) });
      return;
    }
    this.set({ status: "sent" });
    this.deps.timers.setTimeout(onClose, SENT_CLOSE_DELAY_MS);
  }
}
