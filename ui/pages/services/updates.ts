/**
 * The update flow of the control panel: check the feed, download the package in the
 * background, then install and restart on request. One flow and one state for the whole
 * page: a request made while a flow runs (the manual check during the start-up one) joins
 * it instead of racing it for the pending update, and every state reaches the one screen
 * that shows it.
 */
import { createChannel, invoke, isInShell, type IpcChannel } from "../../bridge/ipc";
import { platformApi } from "../../bridge/commands";
import type { PlatformInfo } from "../../bridge/types";
import { errorText } from "../../kit/errors";

export type UpdateState =
  | { phase: "idle" }
  | { phase: "checking" }
  | { phase: "downloading"; version: string; progress: number }
  | { phase: "ready"; version: string; notes: string }
  | { phase: "error"; message: string };

/** The updater's description of an update ("plugin:updater|check"). */
export interface UpdateInfo {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
  rawJson?: unknown;
}

export interface CheckOptions {
  target?: string;
  headers?: Record<string, string> | [string, string][];
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished"; data?: unknown };

interface PendingUpdate {
  update: UpdateInfo;
  bytesRid: number | null;
}

export interface UpdateServiceDeps {
  invoke: <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
  createChannel: <T>(onMessage: (message: T) => void) => IpcChannel<T>;
  inShell: () => boolean;
  platformInfo: () => Promise<PlatformInfo | null>;
}

export const UPDATE_TEXTS = {
  available: (version: string) => `Доступна версия ${version} — качается в фоне`,
  downloaded: (version: string) => `Версия ${version} скачана — нажмите «Обновить» в меню слева`,
  latest: "У вас последняя версия",
  failed: (error: string) => `Не удалось проверить: ${error}`,
} as const;

/** The target of the build for Intel processors that runs translated on Apple silicon. */
export const TRANSLATED_TARGET = "darwin-aarch64";

export function createUpdateService(deps: UpdateServiceDeps) {
  let state: UpdateState = { phase: "idle" };
  let pending: PendingUpdate | null = null;
  let running: Promise<void> | null = null;
  const listeners = new Set<(state: UpdateState) => void>();

  function report(next: UpdateState) {
    state = next;
    for (const listener of [...listeners]) listener(next);
  }

  async function checkUpdate(options?: CheckOptions): Promise<UpdateInfo | null> {
    const args: Record<string, unknown> = { ...(options ?? {}) };
    if (options?.headers && !Array.isArray(options.headers)) args.headers = Object.entries(options.headers);
    return (await deps.invoke<UpdateInfo | null>("plugin:updater|check", args)) ?? null;
  }

  async function flow(askPlatform: boolean): Promise<void> {
    report({ phase: "checking" });
    try {
      let info: PlatformInfo | null = null;
      if (askPlatform) {
        try {
          info = await deps.platformInfo();
        } catch {
          info = null;
        }
      }
      const update = await checkUpdate(info?.translated ? { target: TRANSLATED_TARGET } : undefined);
      if (!update) {
        report({ phase: "idle" });
        return;
      }
      const entry: PendingUpdate = { update, bytesRid: null };
      pending = entry;
      const version = update.version;
      const notes = (update.body ?? "").trim();
      report({ phase: "downloading", version, progress: 0 });
      let total = 0;
      let received = 0;
      const channel = deps.createChannel<DownloadEvent>((message) => {
        if (message.event === "Started") {
          total = message.data?.contentLength ?? 0;
        } else if (message.event === "Progress") {
          received += message.data.chunkLength;
          const progress = total > 0 ? Math.min(1, received / total) : 0;
          report({ phase: "downloading", version, progress });
        }
      });
      entry.bytesRid = await deps.invoke<number>("plugin:updater|download", { onEvent: channel, rid: update.rid });
      report({ phase: "ready", version, notes });
    } catch (error) {
      report({ phase: "error", message: errorText(error) });
    }
  }

  /**
   * Runs the update flow, or joins the one that runs: `onState` hears the current state at
   * once and every later one. Outside the application nothing happens.
   */
  function checkAndDownloadUpdate(onState?: (state: UpdateState) => void, askPlatform = true): Promise<void> {
    if (!deps.inShell()) return Promise.resolve();
    if (onState) listeners.add(onState);
    if (running) {
      onState?.(state);
      return running;
    }
    running = flow(askPlatform).finally(() => {
      running = null;
    });
    return running;
  }

  /** Installs the downloaded update and restarts; without one nothing happens. */
  async function installUpdateAndRestart(): Promise<void> {
    if (!pending) return;
    await deps.invoke("plugin:updater|install", { updateRid: pending.update.rid, bytesRid: pending.bytesRid });
    await deps.invoke("plugin:process|restart");
  }

  /** The manual check: joins the running flow or starts one; answers the text to show. */
  async function checkUpdateNow(): Promise<string> {
    if (state.phase === "ready") return UPDATE_TEXTS.downloaded(state.version);
    if (state.phase === "downloading") return UPDATE_TEXTS.available(state.version);
    const outcome = new Promise<string>((resolve) => {
      const watch = (s: UpdateState) => {
        let text: string | null = null;
        if (s.phase === "downloading" || s.phase === "ready") text = UPDATE_TEXTS.available(s.version);
        else if (s.phase === "idle") text = UPDATE_TEXTS.latest;
        else if (s.phase === "error") text = UPDATE_TEXTS.failed(s.message);
        if (text === null) return;
        listeners.delete(watch);
        resolve(text);
      };
      listeners.add(watch);
    });
    if (!deps.inShell()) {
      // Outside the application the check itself fails, as every command does there.
      try {
        await checkUpdate();
        return UPDATE_TEXTS.latest;
      } catch (error) {
        return UPDATE_TEXTS.failed(errorText(error));
      }
    }
    // The manual check asks for this build's own target.
    if (!running) void checkAndDownloadUpdate(undefined, false);
    return outcome;
  }

  return {
    getState: () => state,
    /** Hears every new state until the returned function is called. */
    subscribe(listener: (state: UpdateState) => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    unsubscribe(listener: (state: UpdateState) => void) {
      listeners.delete(listener);
    },
    checkUpdate,
    checkAndDownloadUpdate,
    installUpdateAndRestart,
    checkUpdateNow,
    hasPendingUpdate: () => pending !== null,
  };
}

export type UpdateService = ReturnType<typeof createUpdateService>;

/** The page's one update service over the real bridge. */
export const updateService: UpdateService = createUpdateService({
  invoke: (cmd, args) => invoke(cmd, args),
  createChannel,
  inShell: isInShell,
  platformInfo: () => platformApi.info(),
});

export const checkUpdate = (options?: CheckOptions) => updateService.checkUpdate(options);
export const checkAndDownloadUpdate = (onState?: (state: UpdateState) => void) =>
  updateService.checkAndDownloadUpdate(onState);
export const installUpdateAndRestart = () => updateService.installUpdateAndRestart();
export const checkUpdateNow = () => updateService.checkUpdateNow();
