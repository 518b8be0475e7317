/**
 * The global hotkeys as the settings page edits them: the actions, the names of bindable keys,
 * how a binding reads on screen, turning a key press into a binding, and saving a set of bindings.
 */
import { DEFAULT_HOTKEYS } from "../../assistant/settings";

export interface HotkeyAction {
  key: string;
  label: string;
  hint?: string;
}

export const HOTKEY_ACTIONS: readonly HotkeyAction[] = [
  { key: "toggleOverlay", label: "Показать / скрыть оверлей" },
  { key: "clickThrough", label: "Клики сквозь оверлей" },
  { key: "recordTrigger", label: "Захватить фрагмент речи", hint: "в режимах «старт/стоп по хоткею» и «мгновенный захват»" },
  {
    key: "editMode",
    label: "Виртуальный курсор",
    hint: "курсор в записи замирает, пока вы работаете в оверлее; выключается сам, когда мышь уходит с оверлея",
  },
  { key: "snip", label: "Скрин-анализ области", hint: "выделить кусок экрана и отправить AI на разбор" },
  { key: "expand", label: "Подробный ответ", hint: "развернуть ответ на последний вопрос собеседника" },
];

export const HOTKEY_TEXT = {
  title: "Горячие клавиши",
  description: "Работают глобально, даже когда приложение не в фокусе. Если комбинацию держит другая программа — назначьте другую.",
  taken: "занята другой программой",
  capturing: "нажмите…",
  capturingTip: "Нажмите новую комбинацию (Esc — отмена)",
  rebindTip: "Нажмите, чтобы переназначить",
  resetTip: (binding: string) => `Сбросить (${binding})`,
  slotsLabel: "Выбор модели",
  slotsHint: "слоты 1–5, фиксированная комбинация",
  slotsTaken: "часть слотов занята другой программой",
  slotsBinding: "Alt + 1…5",
  searchKeywords: "хоткей клавиша комбинация сочетание",
} as const;

const SYMBOL_KEYS: Readonly<Record<string, string>> = {
  Backslash: "backslash",
  Slash: "slash",
  Comma: "comma",
  Period: "period",
  Semicolon: "semicolon",
  Quote: "quote",
  Backquote: "backquote",
  Minus: "minus",
  Equal: "equal",
  Space: "space",
};

/** The bindable name of a physical key, or null for keys that cannot be bound. */
export function hotkeyKeyFromCode(code: string): string | null {
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1].toLowerCase();
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1];
  m = /^F([1-9]|1[0-2])$/.exec(code);
  if (m) return `f${m[1]}`;
  return Object.hasOwn(SYMBOL_KEYS, code) ? SYMBOL_KEYS[code] : null;
}

const SYMBOL_TEXT: Readonly<Record<string, string>> = {
  backslash: "\\",
  slash: "/",
  comma: ",",
  period: ".",
  semicolon: ";",
  quote: "'",
  backquote: "`",
  minus: "-",
  equal: "=",
  space: "Space",
};

const MODIFIER_TEXT = {
  mac: { ctrl: "⌃", alt: "⌥", shift: "⇧", super: "⌘" },
  // The logo key is "Super" to the X server and to Linux desktops.
  other: { ctrl: "Ctrl", alt: "Alt", shift: "Shift", super: "Super" },
} as const;

/** How a binding reads on screen: its parts joined with " + ". */
export function formatHotkey(binding: string, mac: boolean): string {
  const modifiers: Readonly<Record<string, string>> = mac ? MODIFIER_TEXT.mac : MODIFIER_TEXT.other;
  return binding
    .split("+")
    .map((part) => {
      if (Object.hasOwn(modifiers, part)) return modifiers[part];
      if (Object.hasOwn(SYMBOL_TEXT, part)) return SYMBOL_TEXT[part];
      if (part.length <= 1) return part.toUpperCase();
      return part[0].toUpperCase() + part.slice(1);
    })
    .join(" + ");
}

/** What a key-down does while a combination is being recorded. */
export type CaptureStep = { kind: "cancel" } | { kind: "ignore" } | { kind: "bind"; binding: string };

export interface KeyPress {
  code: string;
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

export function captureStep(e: KeyPress): CaptureStep {
  if (e.key === "Escape" || e.code === "Escape") return { kind: "cancel" };
  const name = hotkeyKeyFromCode(e.code);
  if (!name) return { kind: "ignore" };
  // Shift alone would take an ordinary capital letter from every other program.
  if (!e.ctrlKey && !e.altKey && !e.metaKey) return { kind: "ignore" };
  const parts: string[] = [];
  if (e.ctrlKey) parts.push("ctrl");
  if (e.altKey) parts.push("alt");
  if (e.shiftKey) parts.push("shift");
  if (e.metaKey) parts.push("super");
  parts.push(name);
  return { kind: "bind", binding: parts.join("+") };
}

export function currentBinding(hotkeys: Readonly<Record<string, string>> | undefined, action: string): string {
  return hotkeys?.[action] ?? DEFAULT_HOTKEYS[action] ?? "";
}

/** Search entries for the hotkey actions, in display order. */
export function hotkeySearchEntries(): { section: "s-hotkeys"; label: string; keywords: string }[] {
  return HOTKEY_ACTIONS.map((a) => ({ section: "s-hotkeys" as const, label: a.label, keywords: HOTKEY_TEXT.searchKeywords }));
}

/** The failing model-slot hotkeys, one "key: message" line each, in key order. */
export function slotFailureLines(failures: Readonly<Record<string, string>>): string[] {
  return Object.keys(failures)
    .filter((k) => k.startsWith("modelSlot"))
    .sort()
    .map((k) => `${k}: ${failures[k]}`);
}

export interface HotkeySaveDeps {
  updateSetting: (key: "hotkeys", value: Record<string, string>) => Promise<void>;
  applyHotkeys: (bindings: Record<string, string>) => Promise<unknown>;
  refreshHotkeyFailures: () => Promise<void>;
}

/**
 * Stores the bindings, has the shell register them, then reads back what it refused. A refused
 * registration is not an error here: the binding stays and the failures show it.
 */
export async function saveHotkeys(deps: HotkeySaveDeps, bindings: Record<string, string>): Promise<void> {
  await deps.updateSetting("hotkeys", bindings);
  try {
    await deps.applyHotkeys({ ...bindings });
  } catch {
    // The shell registers the stored bindings again at its next start.
  }
  await deps.refreshHotkeyFailures();
}
