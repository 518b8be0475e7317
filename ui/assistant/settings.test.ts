import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, renderHook, waitFor } from "@testing-library/react";
import { installFakeIpc, removeFakeIpc } from "../test-support/ipc";
import {
  DEFAULT_HOTKEYS,
  DEFAULT_SETTINGS,
  LOCAL_STT_PROVIDER,
  SETTING_KEYS,
  defaultLocalSttThreads,
  defaultSettings,
  loadSettings,
  migrateSettings,
  nearestBudgetStep,
  resetSettingsStoreForTests,
  saveSetting,
  type Settings,
} from "./settings";
import { ZENRO_DEFAULT_BASE_URL, ZENRO_FORMER_BASE_URL } from "./provider";
import { SETTINGS_LOAD_ERROR_LEAD, useSettings } from "./useSettings";

beforeEach(() => {
  resetSettingsStoreForTests();
  window.localStorage.clear();
});
afterEach(removeFakeIpc);

const shellEnv = { inShell: true, defaultThreads: 6 };

function migrated(stored: Partial<Record<keyof Settings, unknown>>, env = shellEnv): Settings {
  return migrateSettings({ ...defaultSettings(), ...stored } as Settings, env);
}

describe("the defaults", () => {
  it("have 51 keys and survive migration unchanged", () => {
    expect(SETTING_KEYS).toHaveLength(51);
    const d = defaultSettings();
    const before = JSON.stringify(d);
    migrateSettings(d, { inShell: true, defaultThreads: DEFAULT_SETTINGS.localSttThreads });
    expect(JSON.stringify(d)).toBe(before);
  });

  it.each([
    [undefined, 4],
    [0, 4],
    [2, 4],
    [12, 6],
    [16, 8],
    [64, 8],
  ])("local threads for %s logical processors: %i", (n, expected) => {
    expect(defaultLocalSttThreads(n)).toBe(expected);
  });
});

describe("each migration step alone", () => {
  const cases: [string, Partial<Record<keyof Settings, unknown>>, Partial<Settings>, typeof shellEnv?][] = [
    ["api key trimmed", { zenroApiKey: "  sk-1 \n" }, { zenroApiKey: "sk-1" }],
    ["base url trimmed", { zenroBaseUrl: " https://gw.example/api/v1 " }, { zenroBaseUrl: "https://gw.example/api/v1" }],
    ["former base url with slashes", { zenroBaseUrl: `${ZENRO_FORMER_BASE_URL}//` }, { zenroBaseUrl: ZENRO_DEFAULT_BASE_URL }],
    ["stt model trimmed", { sttModel: " openai/whisper-1 " }, { sttModel: "openai/whisper-1" }],
    ["stt base url trimmed, trailing slashes gone", { sttBaseUrl: " http://localhost:8000/v1/// " }, { sttBaseUrl: "http://localhost:8000/v1" }],
    ["stt key trimmed", { sttApiKey: " k " }, { sttApiKey: "k" }],
    ["cuda provider", { localSttProvider: "cuda" }, { localSttProvider: LOCAL_STT_PROVIDER }],
    ["retired slot ids", { modelSlots: ["openai/gpt-4o", "auto", null, "x-ai/grok-4", "my/own"] }, { modelSlots: ["openai/gpt-6-sol", "auto", null, "x-ai/grok-4.3", "my/own"] }],
    ["whisper-1 through the provider", { sttModel: "whisper-1" }, { sttModel: "openai/whisper-1" }],
    ["whisper-1 on an own server stays", { sttModel: "whisper-1", sttBaseUrl: "http://localhost:8000" }, { sttModel: "whisper-1" }],
    ["whisper-1 on another gateway stays", { sttModel: "whisper-1", zenroBaseUrl: "https://gw.example/api/v1" }, { sttModel: "whisper-1" }],
    ["retired local model", { localSttModelId: "whisper-large-v3-turbo" }, { localSttModelId: "giga-am-v3-russian" }],
    ["retired local model with own folder stays", { localSttModelId: "whisper-large-v3-turbo", localSttCustomDir: "/m" }, { localSttModelId: "whisper-large-v3-turbo" }],
    ["hotkeys filled in", { hotkeys: { toggleOverlay: "ctrl+o" } }, { hotkeys: { ...DEFAULT_HOTKEYS, toggleOverlay: "ctrl+o" } }],
    ["web speech in the shell", { transcriptionEngine: "webspeech" }, { transcriptionEngine: "stt" }],
    ["web speech outside", { transcriptionEngine: "webspeech" }, { transcriptionEngine: "webspeech" }, { inShell: false, defaultThreads: 6 }],
    ["4 threads become the larger default", { localSttThreads: 4 }, { localSttThreads: 6 }],
    ["4 threads stay when the default is 4", { localSttThreads: 4 }, { localSttThreads: 4 }, { inShell: true, defaultThreads: 4 }],
    ["other thread counts stay", { localSttThreads: 3 }, { localSttThreads: 3 }],
    ["a number in a text key does not break the load", { zenroApiKey: 42, sttBaseUrl: 7 }, { zenroApiKey: 42, sttBaseUrl: 7 } as never],
  ];

  it.each(cases)("%s", (_name, stored, expected, env) => {
    expect(migrated(stored, env ?? shellEnv)).toMatchObject(expected);
  });

  it("leaves a slot array without retired ids as the same array", () => {
    const slots = ["auto", "my/model", null, null, null];
    expect(migrated({ modelSlots: slots }).modelSlots).toBe(slots);
  });

  it.each([
    [0, 0],
    [10, 100],
    [33, 35],
    [12, 15],
    [17.5, 15],
    [125, 100],
    [5000, 1000],
    ["50", 50],
    ["много", 100],
    ["", 100],
    [Infinity, 100],
    [-3, 15],
  ])("budget %s loads as %s", (stored, expected) => {
    expect(nearestBudgetStep(stored)).toBe(expected);
  });
});

/** settings.json as an older version left it. */
const OLD_FILE = {
  zenroApiKey: " sk-old ",
  zenroBaseUrl: `${ZENRO_FORMER_BASE_URL}/`,
  sttModel: "whisper-1",
  sttBaseUrl: "",
  localSttProvider: "cuda",
  localSttModelId: "whisper-large-v3-turbo",
  localSttThreads: 4,
  autoSuggestBudgetRub: 10,
  modelSlots: ["anthropic/claude-opus-4.8", "openai/gpt-4o-mini", null, "auto", "google/gemini-3.5-flash"],
  hotkeys: { toggleOverlay: "alt+o", clickThrough: "alt+x", recordTrigger: "alt+r", editMode: "alt+e", expand: "alt+w" },
  transcriptionEngine: "webspeech",
  theme: "light",
  coachName: "Аня",
  somethingElse: "kept",
};

describe("loading in the shell", () => {
  it("an empty file gives the defaults and writes nothing", async () => {
    const fake = installFakeIpc({ files: {} });
    expect(await loadSettings()).toEqual(defaultSettings());
    expect(fake.commands().filter((c) => c !== "plugin:store|load" && c !== "plugin:store|get")).toEqual([]);
    expect(fake.calls[0].args).toEqual({ path: "settings.json", options: { autoSave: true, defaults: {} } });
  });

  it.each([
    [4, 4, false],
    [6, 6, true],
  ])("runs every migration in order on an old file and writes back only the migrated keys (default %i threads)", async (defaultThreads, threads, threadsWritten) => {
    const fake = installFakeIpc({ files: { "settings.json": structuredClone(OLD_FILE) } });
    const s = await loadSettings(defaultThreads);
    expect(s.localSttThreads).toBe(threads);
    expect(s).toMatchObject({
      zenroApiKey: "sk-old",
      zenroBaseUrl: ZENRO_DEFAULT_BASE_URL,
      sttModel: "openai/whisper-1",
      localSttProvider: LOCAL_STT_PROVIDER,
      localSttModelId: "giga-am-v3-russian",
      autoSuggestBudgetRub: 100,
      modelSlots: ["anthropic/claude-opus-5.5", "openai/gpt-6-luna", null, "auto", "google/gemini-3.6-flash"],
      hotkeys: { ...OLD_FILE.hotkeys, snip: "alt+s" },
      transcriptionEngine: "stt",
      theme: "light",
      coachName: "Аня",
    });
    expect(s).not.toHaveProperty("somethingElse");

    const sets = fake.calls.filter((c) => c.cmd === "plugin:store|set").map((c) => c.args!.key);
    const expectedSets = ["zenroApiKey", "zenroBaseUrl", "sttModel", "transcriptionEngine", "localSttProvider", "autoSuggestBudgetRub", "modelSlots"];
    if (threadsWritten) expectedSets.splice(5, 0, "localSttThreads");
    expect(sets).toEqual(expectedSets);
    expect(fake.commands().at(-1)).toBe("plugin:store|save");
    expect(fake.saves).toBe(1);

    const file = fake.files["settings.json"];
    expect(file.hotkeys).toEqual(OLD_FILE.hotkeys); // repeated on every load, never written back
    expect(file.localSttModelId).toBe("whisper-large-v3-turbo");
    expect(file.somethingElse).toBe("kept");
    expect(file.autoSuggestBudgetRub).toBe(100);
    expect(file.localSttThreads).toBe(threads);
  });

  it("null values in the file count as absent", async () => {
    installFakeIpc({ files: { "settings.json": { theme: null, coachName: "Ян" } } });
    expect(await loadSettings()).toMatchObject({ theme: "system", coachName: "Ян" });
  });

  it("two loads started together open the store once", async () => {
    const fake = installFakeIpc({ files: { "settings.json": {} } });
    await Promise.all([loadSettings(), loadSettings()]);
    expect(fake.commands().filter((c) => c === "plugin:store|load")).toHaveLength(1);
  });

  it("a failed read fails the load and writes nothing", async () => {
    const fake = installFakeIpc();
    fake.answer("plugin:store|get", (args: { key: string }) =>
      args.key === "hotkeys" ? { __error: "ошибка чтения" } : [OLD_FILE[args.key as keyof typeof OLD_FILE] ?? null, args.key in OLD_FILE],
    );
    await expect(loadSettings()).rejects.toBe("ошибка чтения");
    expect(fake.commands()).not.toContain("plugin:store|set");
  });

  it("an open failure is remembered for later loads and saves", async () => {
    const fake = installFakeIpc({ answers: { "plugin:store|load": { __error: "settings.json: the file is not a JSON object" } } });
    await expect(loadSettings()).rejects.toBe("settings.json: the file is not a JSON object");
    await expect(saveSetting("theme", "dark")).rejects.toBe("settings.json: the file is not a JSON object");
    expect(fake.commands().filter((c) => c === "plugin:store|load")).toHaveLength(1);
  });

  it("saves one key with a set and a save", async () => {
    const fake = installFakeIpc({ files: { "settings.json": { theme: "dark" } } });
    await saveSetting("accentColor", "#22c55e");
    expect(fake.commands()).toEqual(["plugin:store|load", "plugin:store|set", "plugin:store|save"]);
    expect(fake.files["settings.json"]).toEqual({ theme: "dark", accentColor: "#22c55e" });
  });
});

describe("outside the shell", () => {
  it("reads and writes settings:<key> in local storage; unreadable items are absent", async () => {
    localStorage.setItem("settings:theme", JSON.stringify("light"));
    localStorage.setItem("settings:coachName", "{not json");
    localStorage.setItem("settings:autoSuggestBudgetRub", "33");
    localStorage.setItem("settings:transcriptionEngine", JSON.stringify("webspeech"));
    const s = await loadSettings();
    expect(s).toMatchObject({ theme: "light", coachName: "", autoSuggestBudgetRub: 35, transcriptionEngine: "webspeech" });
    expect(localStorage.getItem("settings:autoSuggestBudgetRub")).toBe("35");
    expect(localStorage.getItem("settings:coachName")).toBe("{not json");

    await saveSetting("modelSlots", ["auto", null, null, null, null]);
    expect(localStorage.getItem("settings:modelSlots")).toBe('["auto",null,null,null,null]');
  });
});

describe("useSettings", () => {
  it("becomes ready with the loaded settings", async () => {
    installFakeIpc({ files: { "settings.json": { theme: "light" } } });
    const { result } = renderHook(() => useSettings());
    expect(result.current.ready).toBe(false);
    await waitFor(() => expect(result.current.ready).toBe(true));
    expect(result.current.settings.theme).toBe("light");
    expect(result.current.loadError).toBeNull();
  });

  it("falls back to the defaults, shows why, and still becomes ready when the settings cannot be read", async () => {
    installFakeIpc({ answers: { "plugin:store|load": { __error: "нет доступа к settings.json" } } });
    const failed: boolean[] = [];
    const { result } = renderHook(() => useSettings((_s, f) => failed.push(f)));
    await waitFor(() => expect(result.current.ready).toBe(true));
    expect(result.current.settings).toEqual(defaultSettings());
    expect(result.current.loadError).toBe(`${SETTINGS_LOAD_ERROR_LEAD}: нет доступа к settings.json`);
    expect(failed.at(-1)).toBe(true);
  });

  it("updates in memory at once and persists the one key", async () => {
    const fake = installFakeIpc({ files: { "settings.json": {} } });
    const { result } = renderHook(() => useSettings());
    await waitFor(() => expect(result.current.ready).toBe(true));
    await act(() => result.current.updateSetting("overlayOpacity", 0.8));
    expect(result.current.settings.overlayOpacity).toBe(0.8);
    expect(fake.files["settings.json"]).toEqual({ overlayOpacity: 0.8 });
  });
});
