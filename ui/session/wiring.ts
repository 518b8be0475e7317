/**
 * The session engine's real dependencies: the command bridge, events, page timers, the settings
 * store and the theme. The live-audio, recognizer, question-rule and prompt modules come in as
 * `SessionModules`, so that the page decides which implementations it runs.
 */
import { defaultSettings, loadSettings, saveSetting } from "../assistant/settings";
import { invoke, isInShell } from "../bridge/ipc";
import { emitEvent, onEvent } from "../bridge/events";
import { storageApi } from "../bridge/commands";
import { applyAppearance } from "../kit/theme";
import { SessionEngine, type SessionEngineDeps } from "./engine";
import type { KabinetLink } from "./ports";

export type SessionModules = Pick<SessionEngineDeps, "audio" | "createTranscriber" | "rules" | "assistant" | "platform"> & {
  kabinet?: KabinetLink;
};

export function bridgeDeps(): Omit<SessionEngineDeps, keyof SessionModules> {
  return {
    commands: {
      invoke: <T>(cmd: string, args?: Record<string, unknown>) => (args === undefined ? invoke<T>(cmd) : invoke<T>(cmd, args)),
      saveRecording: (blob, fileName) => storageApi.saveRecording(blob, fileName),
    },
    events: {
      emit: (event, payload) => {
        emitEvent(event, payload).catch(() => {});
      },
      on: (event, handler) => onEvent(event, handler),
    },
    clock: { now: () => Date.now() },
    timers: {
      setTimeout: (fn, ms) => window.setTimeout(fn, ms),
      clearTimeout: (h) => window.clearTimeout(h as number),
      setInterval: (fn, ms) => window.setInterval(fn, ms),
      clearInterval: (h) => window.clearInterval(h as number),
    },
    settings: { load: loadSettings, save: saveSetting },
    defaultSettings,
    applyAppearance: (a) => applyAppearance(a),
    inShell: isInShell,
    media: {
      async audioInputs() {
        const devices = (await navigator.mediaDevices?.enumerateDevices?.()) ?? [];
        return devices.filter((d) => d.kind === "audioinput").map((d) => ({ deviceId: d.deviceId, label: d.label }));
      },
    },
    randomUUID:
      typeof crypto !== "undefined" && typeof crypto.randomUUID === "function" ? () => crypto.randomUUID() : undefined,
  };
}

export function createSessionEngine(modules: SessionModules): SessionEngine {
  return new SessionEngine({ ...bridgeDeps(), ...modules });
}
