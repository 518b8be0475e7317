/**
 * The bridge scenarios and what each must give, checked twice with the same table: in Chromium
 * against the fake page object (e2e/bridge-scenarios.e2e.ts), and in the real application under
 * the test desktop (tests/desktop/bridge_real_test.cpp reads it as scenarios.json beside the
 * built page). Pure data, so that the page build can write it out from Node; the scenarios
 * themselves are in runs.ts under the same names.
 *
 * The real run starts one application for the whole table and runs the scenarios in this order,
 * so a scenario sets up the store keys it reads instead of relying on what ran before it.
 */

import { ZENRO_DEFAULT_BASE_URL, ZENRO_FORMER_BASE_URL } from "../../assistant/provider";

export type WindowLabel = "main" | "overlay" | "notes" | "snip" | "kabinet-prompt";

export interface StoreFiles {
  [file: string]: Record<string, unknown>;
}

export interface BridgeCase {
  name: string;
  /** The window whose page runs the scenario. */
  window: WindowLabel;
  /** Store files as they lie on disk before the application starts; one scenario per file. */
  files?: StoreFiles;
  /** What the scenario resolves with. */
  expect: unknown;
  after?: {
    /** Store files as saved once the scenario has finished. */
    files?: StoreFiles;
    /** Messages sent to the log, and the line each must leave in the log file. */
    log?: { message: string; line: string }[];
  };
  /**
   * Commands of the permission table that the expectation takes to be bound by no native module
   * yet. The fake page object answers them "not found"; the native test first checks that they
   * are still unbound, so that binding one points at the scenario to update.
   */
  notBuilt?: string[];
  /** What the fake page object answers where a page cannot know the native rule (the version). */
  fakeAnswers?: Record<string, unknown>;
}

/** The fake page object's answers for a case: its scripted ones and "not found" for the rest. */
export function fakeAnswersOf(c: BridgeCase): Record<string, unknown> {
  const notFound = (c.notBuilt ?? []).map((cmd) => [cmd, { __error: `Command ${cmd} not found` }]);
  return { ...Object.fromEntries(notFound), ...c.fakeAnswers };
}

/** Settings the native side keeps in the system's credential store, never in settings.json. */
export const SECRET_SETTING_KEYS = ["zenroApiKey", "sttApiKey"];

/** A store file as it lies on disk: the secret settings are not in it. */
export function onDisk(file: string, content: Record<string, unknown> | undefined): Record<string, unknown> | undefined {
  if (file !== "settings.json" || !content) return content;
  return Object.fromEntries(Object.entries(content).filter(([k]) => !SECRET_SETTING_KEYS.includes(k)));
}

const NO_KEY = "API-ключ Zenro не задан — добавьте его в «Настройки → Zenro AI».";

const notFound = (cmd: string) => ({ error: `Command ${cmd} not found` });
const refused = (cmd: string) => ({ error: `Command ${cmd} not allowed by ACL` });

const NAME = "Анна — ё ✓";
const LIST = [1, "два", { три: 3 }];

/** settings.json as an older version left it. */
const OLD_SETTINGS = {
  zenroApiKey: " sk-old ",
  zenroBaseUrl: `${ZENRO_FORMER_BASE_URL}/`,
  sttModel: "whisper-1",
  localSttProvider: "cuda",
  autoSuggestBudgetRub: 33,
  modelSlots: ["openai/gpt-4o", "auto", null, "x-ai/grok-4", "my/own"],
  hotkeys: { toggleOverlay: "alt+o" },
  transcriptionEngine: "webspeech",
  theme: "light",
  coachName: "Аня",
  somethingElse: "kept",
};

const MIGRATED_SLOTS = ["openai/gpt-6-sol", "auto", null, "x-ai/grok-4.3", "my/own"];

export const CASES = [
  {
    name: "store round trip",
    window: "main",
    expect: {
      read: { name: [NAME, true], list: [LIST, true], empty: [null, true], missing: [null, false] },
      has: [true, false],
      keys: ["имя", "список", "пусто"],
      values: [NAME, LIST, null],
      entries: [["имя", NAME], ["список", LIST], ["пусто", null]],
      length: 3,
      deleted: [true, false],
      reloaded: [["имя", NAME], ["пусто", null]],
      sameStore: true,
      emptied: { reset: 0, clear: [] },
    },
    after: { files: { "contexts.json": { extra: "после очистки" } } },
  },
  {
    name: "store refusals",
    window: "main",
    expect: {
      unknownRid: { error: "The resource id 987654 is invalid." },
      otherFile: { error: "store `../secrets.json` is not available to pages" },
    },
  },
  {
    name: "app version",
    window: "main",
    expect: { ok: "2.6.1" },
    fakeAnswers: { "plugin:app|version": "2.6.1" },
  },
  {
    name: "emitted events reach the window's own listeners until they unlisten",
    window: "main",
    expect: {
      first: [{ n: 1, text: "привет" }],
      second: [{ n: 1, text: "привет" }, { n: 2 }],
      direct: [{ event: "bridge:direct", payload: "себе" }],
      sentinel: ["конец"],
    },
  },
  {
    name: "settings load migrates an old file and saves",
    window: "main",
    files: { "settings.json": OLD_SETTINGS },
    expect: {
      zenroApiKey: "sk-old",
      zenroBaseUrl: ZENRO_DEFAULT_BASE_URL,
      sttModel: "openai/whisper-1",
      localSttProvider: "cpu",
      autoSuggestBudgetRub: 35,
      modelSlots: MIGRATED_SLOTS,
      hotkeys: {
        toggleOverlay: "alt+o",
        clickThrough: "alt+x",
        recordTrigger: "alt+r",
        editMode: "alt+e",
        snip: "alt+s",
        expand: "alt+w",
      },
      transcriptionEngine: "stt",
      theme: "light",
      coachName: "Аня",
      unknownKeyLoaded: false,
      reloaded: { theme: "dark", coachName: "Аня" },
    },
    after: {
      files: {
        "settings.json": {
          ...onDisk("settings.json", OLD_SETTINGS),
          zenroBaseUrl: ZENRO_DEFAULT_BASE_URL,
          sttModel: "openai/whisper-1",
          localSttProvider: "cpu",
          autoSuggestBudgetRub: 35,
          modelSlots: MIGRATED_SLOTS,
          transcriptionEngine: "stt",
          theme: "dark",
        },
      },
    },
  },
  {
    name: "log lines",
    window: "main",
    expect: null,
    after: {
      log: [
        { message: "[сценарий] первая строка\nвторая\tс табуляцией", line: "[ui] [сценарий] первая строка\\nвторая\\tс табуляцией" },
      ],
    },
  },
  {
    name: "close acknowledgement",
    window: "main",
    expect: { ok: null },
  },
  {
    name: "job-site visibility, cabinet status and an unknown command",
    window: "main",
    expect: {
      jobSite: { ok: false },
      kabinet: { ok: { connected: false, menteeName: "" } },
      unknown: notFound("no_such_command"),
    },
    fakeAnswers: { hh_visible: false, kabinet_status: { connected: false, menteeName: "" } },
  },
  {
    name: "streamed chat without a provider key",
    window: "main",
    expect: { reply: { error: NO_KEY }, deltas: [] },
    fakeAnswers: { ai_stream: { __error: NO_KEY } },
  },
  {
    name: "the overlay is refused what only the control panel may call",
    window: "overlay",
    expect: {
      label: "overlay",
      show: refused("show_overlay"),
      sessions: refused("session_list"),
      store: refused("plugin:store|load"),
      version: refused("plugin:app|version"),
      hide: { ok: null },
      unknown: notFound("no_such_command"),
    },
  },
  {
    name: "the region window may listen but not emit",
    window: "snip",
    expect: {
      label: "snip",
      listen: { ok: "listened" },
      emit: refused("plugin:event|emit"),
      hide: refused("hide_overlay"),
    },
  },
  {
    name: "the prompt window may emit but never listen",
    window: "kabinet-prompt",
    expect: {
      first: refused("plugin:event|listen"),
      again: refused("plugin:event|listen"),
      emit: { ok: null },
    },
  },
] as const satisfies readonly BridgeCase[];

export type CaseName = (typeof CASES)[number]["name"];
