/**
 * The first-run setup's rules without React: its steps, when it may be closed and what its
 * footer offers, the key clean-up and check texts, and the display and microphone choices.
 */
import type { NativeDisplay } from "../../bridge/types";
import type { MissingDownload } from "../services/models";

export type StepId = "permissions" | "transcription" | "zenro" | "recording";

export interface SetupStep {
  id: StepId;
  label: string;
  title: string;
  description: string;
}

const PERMISSIONS_MACOS =
  "Микрофон — чтобы слышать вас. На macOS собеседник слышен только через «Запись экрана»: другого способа получить системный звук нет.";
// Elsewhere the other side comes from the sound server's monitor of the output: no permission.
const PERMISSIONS_OTHER =
  "Микрофон — чтобы слышать вас. Собеседника приложение слышит через системный звук, отдельного разрешения для этого не нужно.";

export const SETUP_STEPS: readonly SetupStep[] = Object.freeze([
  { id: "permissions", label: "Разрешения", title: "Выдадим доступ к звуку", description: PERMISSIONS_MACOS },
  {
    id: "transcription",
    label: "Распознавание",
    title: "Настроим транскрипцию",
    description: "Выберите, где распознавать речь, и скачайте нужные локальные модели.",
  },
  {
    id: "zenro",
    label: "Ключ Zenro",
    title: "Подключим Zenro AI",
    description: "Ключ нужен для AI-подсказок и облачной расшифровки. Он хранится только на этом компьютере.",
  },
  {
    id: "recording",
    label: "Запись",
    title: "Соберём запись сессии",
    description: "Укажите монитор для видео и проверьте, что выбранный микрофон слышит вас.",
  },
]);

export const LAST_STEP = SETUP_STEPS.length - 1;

/** The step as this system shows it: only macOS needs the screen-recording permission. */
export function stepFor(index: number, macOs: boolean): SetupStep {
  const step = SETUP_STEPS[index];
  return step.id === "permissions" && !macOs ? { ...step, description: PERMISSIONS_OTHER } : step;
}

/** "1. Разрешения", … with the current one marked. */
export function stepTrail(current: number): { text: string; current: boolean }[] {
  return SETUP_STEPS.map((s, i) => ({ text: `${i + 1}. ${s.label}`, current: i === current }));
}

export const FRAME_TEXTS = Object.freeze({
  close: "Закрыть настройку",
  later: "Всё это позже можно изменить в настройках.",
  back: "Назад",
  next: "Далее",
  toDownload: "К загрузке",
  done: "Готово",
});

export interface FrameView {
  /** The close button is shown and Escape closes. */
  closable: boolean;
  left: { kind: "missing"; text: string } | { kind: "later"; text: string } | { kind: "back" };
  right: "next" | "toDownload" | "done";
}

export function missingText(missing: readonly MissingDownload[]): string {
  return `Без этого приложение не запустится: ${missing.map((m) => m.label).join(", ")}.`;
}

/** What the frame offers on `step` while `missing` is outstanding. */
export function frameView(step: number, missing: readonly MissingDownload[]): FrameView {
  const blocked = missing.length > 0;
  const left: FrameView["left"] = blocked
    ? { kind: "missing", text: missingText(missing) }
    : step === 0
      ? { kind: "later", text: FRAME_TEXTS.later }
      : { kind: "back" };
  const right = step < LAST_STEP ? "next" : blocked ? "toDownload" : "done";
  return { closable: !blocked, left, right };
}

/** The step that fixes the first missing item ("К загрузке"); the current one when unknown. */
export function stepOfFirstMissing(missing: readonly MissingDownload[], current: number): number {
  const index = SETUP_STEPS.findIndex((s) => s.id === missing[0]?.step);
  return index >= 0 ? index : current;
}

// ---------------------------------------------------------------- provider key

export type KeyCheckState = "idle" | "checking" | "valid" | "error";

export function keyCheckSuccessText(reply: unknown): string {
  const amount = reply && typeof reply === "object" ? (reply as { amount?: unknown }).amount : undefined;
  if (typeof amount === "number" && Number.isFinite(amount))
    return `Ключ работает. Общий баланс аккаунта: ${amount.toFixed(2)} ₽.`;
  return "Ключ работает.";
}

/**
 * Whether the key field takes over a stored key that has just arrived. Each keystroke stores
 * the key; the stored value comes back later, so an echo of an earlier keystroke must not
 * overwrite what has been typed since. `pending` holds the values sent and not yet echoed, in
 * order; the echoes up to `stored` leave it. A value that was never sent (changed elsewhere)
 * is taken over.
 */
export function takeStoredKey(pending: readonly string[], stored: string): { adopt: boolean; pending: string[] } {
  const echo = pending.indexOf(stored);
  if (echo < 0) return { adopt: true, pending: [] };
  const rest = pending.slice(echo + 1);
  return { adopt: rest.length === 0, pending: rest };
}

// ---------------------------------------------------------------- display and microphone

export interface Choice {
  value: string;
  label: string;
}

export const AUTO_DISPLAY = "Основной экран (автоматически)";
export const DEFAULT_MIC = "Микрофон по умолчанию";

const displayLabel = (d: NativeDisplay, n: number) => `Экран ${n} — ${d.width}×${d.height}`;

export function displayButtonText(displays: readonly NativeDisplay[], chosen: string): string {
  if (chosen === "") return AUTO_DISPLAY;
  const i = displays.findIndex((d) => d.name === chosen);
  return i >= 0 ? displayLabel(displays[i], i + 1) : `${chosen} (отключён — будет записан основной)`;
}

export function displayChoices(displays: readonly NativeDisplay[]): Choice[] {
  return [
    { value: "", label: AUTO_DISPLAY },
    ...displays.map((d, i) => ({ value: d.name, label: displayLabel(d, i + 1) + (d.primary ? " · основной" : "") })),
  ];
}

export interface AudioInputDevice {
  deviceId: string;
  label: string;
}

export function micButtonText(inputs: readonly AudioInputDevice[], chosen: string): string {
  if (chosen === "") return DEFAULT_MIC;
  return inputs.find((d) => d.deviceId === chosen)?.label || DEFAULT_MIC;
}

export function micChoices(inputs: readonly AudioInputDevice[]): Choice[] {
  return [
    { value: "", label: DEFAULT_MIC },
    ...inputs.map((d, i) => ({ value: d.deviceId, label: d.label || `Микрофон ${i + 1}` })),
  ];
}

// ---------------------------------------------------------------- permissions

/** "unavailable": the web view cannot capture the microphone at all, so there is nothing to grant. */
export type MicPermission = "granted" | "denied" | "prompt" | "unknown" | "unavailable";

export const MIC_PERMISSION: Readonly<Record<MicPermission, { badge: string; text: string }>> = Object.freeze({
  granted: { badge: "выдан", text: "Ваша речь будет попадать в транскрипт и в запись." },
  denied: {
    badge: "отклонён",
    text: "Доступ отклонён — вашей речи не будет ни в транскрипте, ни в записи. Вернуть можно в System Settings → «Конфиденциальность и безопасность» → «Микрофон».",
  },
  prompt: { badge: "не выдан", text: "Нужен, чтобы слышать вас. Спросим сейчас, а не посреди первого созвона." },
  unknown: {
    badge: "не проверен",
    text: "Состояние доступа узнать не удалось. Нажмите — если он уже выдан, ничего не спросят.",
  },
  unavailable: {
    badge: "не проверен",
    text: "Встроенный веб-движок не даёт странице доступа к микрофону, поэтому проверить его здесь нельзя. Запись берёт микрофон напрямую у звукового сервера системы.",
  },
});

// Elsewhere a refusal comes from the web view itself and touches only this check.
const DENIED_OTHER =
  "Встроенный веб-движок не дал странице доступа к микрофону. Запись это не затрагивает: она берёт микрофон напрямую у звукового сервера системы.";

/** What the microphone block shows for `state` on this system. */
export function micPermissionView(state: MicPermission, macOs: boolean): { badge: string; text: string } {
  const view = MIC_PERMISSION[state];
  return state === "denied" && !macOs ? { ...view, text: DENIED_OTHER } : view;
}

/** The web view's answer to the permission query, as one of the states. */
export function micPermissionOf(state: string | null | undefined, canCapture = true): MicPermission {
  if (!canCapture) return "unavailable";
  return state === "granted" || state === "denied" || state === "prompt" ? state : "unknown";
}
