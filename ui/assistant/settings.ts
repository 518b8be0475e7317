/**
 * The user's settings: one flat JSON object in settings.json, written one key at a time through
 * the key-value store plugin (or the browser's local storage when the page runs outside the app).
 */
import { isInShell } from "../bridge/ipc";
import { localSettingKey, readLocalJson, writeLocalJson } from "../bridge/localStore";
import { storePlugin, type StoreRid } from "../bridge/store";
import { DEFAULT_MODEL_SLOTS, RETIRED_MODEL_IDS, type SlotValue } from "./models";
import { ZENRO_DEFAULT_BASE_URL, ZENRO_DOMAIN, ZENRO_FORMER_BASE_URL } from "./provider";

export const DEFAULT_HOTKEYS: Readonly<Record<string, string>> = Object.freeze({
  toggleOverlay: "alt+backslash",
  clickThrough: "alt+x",
  recordTrigger: "alt+r",
  editMode: "alt+e",
  snip: "alt+s",
  expand: "alt+w",
});

export const BUDGET_STEPS: readonly number[] = [
  15, 20, 25, 30, 35, 40, 45, 50, 60, 70, 80, 90, 100, 150, 200, 300, 500, 750, 1000,
];
export const UNLIMITED_BUDGET = 0;

/** The compute provider of local speech recognition; this build's runtime has the CPU one. */
export const LOCAL_STT_PROVIDER = "cpu";

export function defaultLocalSttThreads(logicalProcessors?: number): number {
  const n = logicalProcessors && logicalProcessors > 0 ? logicalProcessors : 8;
  return Math.min(8, Math.max(4, Math.floor(n / 2)));
}

export interface Settings {
  zenroApiKey: string;
  zenroPaidBy: string;
  zenroBaseUrl: string;
  sttModel: string;
  sttLanguage: string;
  sttBaseUrl: string;
  sttApiKey: string;
  transcriptionEngine: "local" | "stt" | "webspeech";
  localSttModelId: string;
  localSttCustomDir: string;
  localSttThreads: number;
  localSttProvider: string;
  modelSlots: SlotValue[];
  activeSlot: number;
  autoSuggest: boolean;
  autoSuggestBudgetRub: number;
  questionDetector: "heuristic" | "llm";
  onboardingSeen: boolean;
  installId: string;
  coachName: string;
  targetRole: string;
  autoUpdate: boolean;
  audioSource: "both" | "mic" | "system";
  micDeviceId: string;
  recordingMode: "vad" | "hotkey" | "instant";
  vadEnabled: boolean;
  preRollSeconds: number;
  captureSeconds: number;
  clearBufferAfterCapture: boolean;
  chunkingEnabled: boolean;
  chunkSeconds: number;
  micSilenceSeconds: number;
  recordingsDir: string;
  videoQuality: "high" | "medium" | "low" | "economy";
  videoFrameRate: number;
  videoMaxHeight: number;
  audioBitrateKbps: number;
  recordingDisplay: string;
  recordingSource: "screen" | "ask";
  recordingAudioCleanup: boolean;
  theme: "system" | "dark" | "light";
  accentColor: string;
  overlayOpacity: number;
  notesOpacity: number;
  notesFontSize: number;
  notesBackground: string;
  pinnedNoteId: string;
  hotkeys: Record<string, string>;
  contentProtection: boolean;
  transcriptsDir: string;
  deleteSessionWithVideo: boolean;
}

export type SettingKey = keyof Settings;

export const DEFAULT_SETTINGS: Readonly<Settings> = Object.freeze({
  zenroApiKey: "",
  zenroPaidBy: "kabinet",
  zenroBaseUrl: ZENRO_DEFAULT_BASE_URL,
  sttModel: "openai/whisper-1",
  sttLanguage: "ru",
  sttBaseUrl: "",
  sttApiKey: "",
  transcriptionEngine: "local",
  localSttModelId: "giga-am-v3-russian",
  localSttCustomDir: "",
  localSttThreads: defaultLocalSttThreads(typeof navigator !== "undefined" ? navigator.hardwareConcurrency : undefined),
  localSttProvider: LOCAL_STT_PROVIDER,
  modelSlots: [...DEFAULT_MODEL_SLOTS],
  activeSlot: 0,
  autoSuggest: false,
  autoSuggestBudgetRub: 100,
  questionDetector: "heuristic",
  onboardingSeen: false,
  installId: "",
  coachName: "",
  targetRole: "",
  autoUpdate: true,
  audioSource: "both",
  micDeviceId: "",
  recordingMode: "vad",
  vadEnabled: true,
  preRollSeconds: 4,
  captureSeconds: 20,
  clearBufferAfterCapture: false,
  chunkingEnabled: true,
  chunkSeconds: 15,
  micSilenceSeconds: 0.7,
  recordingsDir: "",
  videoQuality: "low",
  videoFrameRate: 30,
  videoMaxHeight: 720,
  audioBitrateKbps: 128,
  recordingDisplay: "",
  recordingSource: "screen",
  recordingAudioCleanup: true,
  theme: "system",
  accentColor: "#14b8a6",
  overlayOpacity: 0.6,
  notesOpacity: 1,
  notesFontSize: 14,
  notesBackground: "theme",
  pinnedNoteId: "",
  hotkeys: { ...DEFAULT_HOTKEYS },
  contentProtection: true,
  transcriptsDir: "",
  deleteSessionWithVideo: false,
} satisfies Settings);

export const SETTING_KEYS = Object.keys(DEFAULT_SETTINGS) as SettingKey[];

/** Keys whose migrated value is written back to the store during the load. */
export const MIGRATED_KEYS: readonly SettingKey[] = [
  "zenroApiKey",
  "zenroBaseUrl",
  "sttModel",
  "sttBaseUrl",
  "sttApiKey",
  "transcriptionEngine",
  "localSttProvider",
  "localSttThreads",
  "autoSuggestBudgetRub",
  "modelSlots",
];

/** A fresh, mutable copy of the defaults (arrays and objects not shared with the constant). */
export function defaultSettings(): Settings {
  return { ...DEFAULT_SETTINGS, modelSlots: [...DEFAULT_SETTINGS.modelSlots], hotkeys: { ...DEFAULT_SETTINGS.hotkeys } };
}

// Stored values are taken without type checks; the text steps only touch texts so that a
// hand-edited file with a number in a text key cannot break the whole load.
const trimmed = (value: unknown) => (typeof value === "string" ? value.trim() : value);
const withoutTrailingSlashes = (value: unknown) => (typeof value === "string" ? value.replace(/\/+$/, "") : value);
const isBlank = (value: unknown) => value == null || (typeof value === "string" && value.trim() === "");

export function nearestBudgetStep(value: unknown): number {
  // A blank text is not a number here: Number("") would read as 0, i.e. "no limit".
  const n = typeof value === "string" && value.trim() === "" ? NaN : Number(value);
  if (!Number.isFinite(n)) return 100;
  if (n === UNLIMITED_BUDGET) return UNLIMITED_BUDGET;
  if (n === 10) return 100;
  let best = BUDGET_STEPS[0];
  for (const step of BUDGET_STEPS) if (Math.abs(n - step) < Math.abs(n - best)) best = step;
  return best;
}

export interface MigrationEnv {
  inShell: boolean;
  defaultThreads: number;
}

/** Brings values of older versions up to date, in place, in a fixed order. */
export function migrateSettings(
  s: Settings,
  env: MigrationEnv = { inShell: isInShell(), defaultThreads: DEFAULT_SETTINGS.localSttThreads },
): Settings {
  const loose = s as unknown as Record<string, unknown>;
  loose.zenroApiKey = trimmed(s.zenroApiKey);
  loose.zenroBaseUrl = trimmed(s.zenroBaseUrl);
  if (withoutTrailingSlashes(s.zenroBaseUrl) === ZENRO_FORMER_BASE_URL) s.zenroBaseUrl = ZENRO_DEFAULT_BASE_URL;
  loose.sttModel = trimmed(s.sttModel);
  loose.sttBaseUrl = withoutTrailingSlashes(trimmed(s.sttBaseUrl));
  loose.sttApiKey = trimmed(s.sttApiKey);
  s.autoSuggestBudgetRub = nearestBudgetStep(s.autoSuggestBudgetRub);
  if (s.localSttProvider === "cuda") s.localSttProvider = LOCAL_STT_PROVIDER;
  if (Array.isArray(s.modelSlots) && s.modelSlots.some((id) => id != null && Object.hasOwn(RETIRED_MODEL_IDS, id))) {
    s.modelSlots = s.modelSlots.map((id) => (id != null && Object.hasOwn(RETIRED_MODEL_IDS, id) ? RETIRED_MODEL_IDS[id] : id));
  }
  if (
    s.sttModel === "whisper-1" &&
    isBlank(s.sttBaseUrl) &&
    typeof s.zenroBaseUrl === "string" &&
    s.zenroBaseUrl.includes(ZENRO_DOMAIN)
  ) {
    s.sttModel = "openai/whisper-1";
  }
  if (s.localSttModelId === "whisper-large-v3-turbo" && isBlank(s.localSttCustomDir)) {
    s.localSttModelId = "giga-am-v3-russian";
  }
  const storedHotkeys = s.hotkeys && typeof s.hotkeys === "object" && !Array.isArray(s.hotkeys) ? s.hotkeys : {};
  s.hotkeys = { ...DEFAULT_HOTKEYS, ...storedHotkeys };
  if (s.transcriptionEngine === "webspeech" && env.inShell) s.transcriptionEngine = "stt";
  if (s.localSttThreads === 4 && env.defaultThreads > 4) s.localSttThreads = env.defaultThreads;
  return s;
}

let openStore: Promise<StoreRid> | null = null;

/** The settings store, opened once per page; an open failure is remembered for every later call. */
export function settingsStore(): Promise<StoreRid> {
  openStore ??= storePlugin.load("settings.json", { autoSave: true, defaults: {} });
  return openStore;
}

/** Test hook: forget the opened store so that a new page lifetime can be simulated. */
export function resetSettingsStoreForTests(): void {
  openStore = null;
}

/** `defaultThreads`: the local-recognition thread count this machine would start with. */
export async function loadSettings(defaultThreads: number = DEFAULT_SETTINGS.localSttThreads): Promise<Settings> {
  const settings = defaultSettings();
  const record = settings as unknown as Record<string, unknown>;
  const inShell = isInShell();

  if (inShell) {
    const rid = await settingsStore();
    const values = await Promise.all(SETTING_KEYS.map((key) => storePlugin.get(rid, key)));
    SETTING_KEYS.forEach((key, i) => {
      const [value, exists] = values[i] ?? [null, false];
      if (exists && value !== null && value !== undefined) record[key] = value;
    });
  } else {
    for (const key of SETTING_KEYS) {
      const read = readLocalJson(localSettingKey(key));
      if (read.found && read.value !== null && read.value !== undefined) record[key] = read.value;
    }
  }

  const before = { ...record };
  migrateSettings(settings, { inShell, defaultThreads });
  const changed = MIGRATED_KEYS.filter((key) => record[key] !== before[key]);

  if (changed.length > 0) {
    if (inShell) {
      const rid = await settingsStore();
      const sets = changed.map((key) => storePlugin.set(rid, key, record[key]));
      await Promise.all([...sets, storePlugin.save(rid)]);
    } else {
      for (const key of changed) writeLocalJson(localSettingKey(key), record[key]);
    }
  }
  return settings;
}

export async function saveSetting<K extends SettingKey>(key: K, value: Settings[K]): Promise<void> {
  if (isInShell()) {
    const rid = await settingsStore();
    await storePlugin.set(rid, key, value);
    await storePlugin.save(rid);
  } else {
    writeLocalJson(localSettingKey(key), value);
  }
}
