import { describe, expect, it } from "vitest";
import type { IpcChannel } from "../../bridge/ipc";
import type { PlatformInfo } from "../../bridge/types";
import { createUpdateService, UPDATE_TEXTS, type DownloadEvent, type UpdateInfo, type UpdateState } from "./updates";

type Handler = (args: Record<string, unknown> | undefined) => Promise<unknown>;

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const UPDATE: UpdateInfo = { rid: 7, currentVersion: "2.6.1", version: "2.7.0", body: "  Исправления  " };

/** A fake updater: scripted command handlers, every call recorded. */
function fakeUpdater(handlers: Record<string, Handler>, options: { inShell?: boolean; platform?: Partial<PlatformInfo> | null } = {}) {
  const calls: { cmd: string; args: Record<string, unknown> | undefined }[] = [];
  const service = createUpdateService({
    invoke: async <T,>(cmd: string, args?: Record<string, unknown>) => {
      calls.push({ cmd, args });
      const h = handlers[cmd];
      return (h ? await h(args) : null) as T;
    },
    createChannel: <T,>(onMessage: (m: T) => void): IpcChannel<T> => ({ onmessage: onMessage }),
    inShell: () => options.inShell ?? true,
    platformInfo: async () => (options.platform === undefined ? null : (options.platform as PlatformInfo)),
  });
  const states: UpdateState[] = [];
  return { service, calls, states, record: (s: UpdateState) => states.push(s) };
}

/** A download that plays `events` on the page's channel, then answers the bytes' handle. */
function downloadPlaying(events: DownloadEvent[]): Handler {
  return async (args) => {
    const channel = args!.onEvent as IpcChannel<DownloadEvent>;
    for (const e of events) channel.onmessage!(e);
    return 99;
  };
}

describe("update flow", () => {
  it("reports checking then idle when nothing is found", async () => {
    const f = fakeUpdater({ "plugin:updater|check": async () => null });
    await f.service.checkAndDownloadUpdate(f.record);
    expect(f.states).toEqual([{ phase: "checking" }, { phase: "idle" }]);
    expect(f.service.hasPendingUpdate()).toBe(false);
  });

  it.each([
    {
      name: "progress follows the chunks and never passes 1",
      events: [
        { event: "Started", data: { contentLength: 100 } },
        { event: "Progress", data: { chunkLength: 30 } },
        { event: "Progress", data: { chunkLength: 50 } },
        { event: "Progress", data: { chunkLength: 40 } },
        { event: "Finished" },
      ] as DownloadEvent[],
      progress: [0, 0.3, 0.8, 1],
    },
    {
      name: "without a content length progress stays 0",
      events: [
        { event: "Started", data: {} },
        { event: "Progress", data: { chunkLength: 30 } },
        { event: "Progress", data: { chunkLength: 30 } },
      ] as DownloadEvent[],
      progress: [0, 0, 0],
    },
    {
      name: "a null content length counts as none",
      events: [
        { event: "Started", data: { contentLength: null } },
        { event: "Progress", data: { chunkLength: 10 } },
      ] as DownloadEvent[],
      progress: [0, 0],
    },
  ])("$name", async ({ events, progress }) => {
    const f = fakeUpdater({ "plugin:updater|check": async () => UPDATE, "plugin:updater|download": downloadPlaying(events) });
    await f.service.checkAndDownloadUpdate(f.record);
    const downloading = f.states.filter((s) => s.phase === "downloading");
    expect(downloading.map((s) => (s as { progress: number }).progress)).toEqual(progress);
    expect(f.states.at(-1)).toEqual({ phase: "ready", version: "2.7.0", notes: "Исправления" });
    expect(f.calls.find((c) => c.cmd === "plugin:updater|download")!.args!.rid).toBe(7);
  });

  it.each([
    ["empty", ""],
    ["blank", " \n\t "],
    ["absent", undefined],
  ])("an update with a %s body is ready with empty notes", async (_name, body) => {
    const f = fakeUpdater({
      "plugin:updater|check": async () => ({ ...UPDATE, body }),
      "plugin:updater|download": downloadPlaying([]),
    });
    await f.service.checkAndDownloadUpdate(f.record);
    expect(f.states.at(-1)).toEqual({ phase: "ready", version: "2.7.0", notes: "" });
  });

  it.each([
    ["the check", { "plugin:updater|check": async () => Promise.reject("сервер обновлений не ответил вовремя") }, "сервер обновлений не ответил вовремя"],
    [
      "the download",
      { "plugin:updater|check": async () => UPDATE, "plugin:updater|download": async () => Promise.reject(new Error("обновление отклонено: подпись")) },
      "обновление отклонено: подпись",
    ],
  ])("a failure of %s ends in the error state", async (_name, handlers, message) => {
    const f = fakeUpdater(handlers as Record<string, Handler>);
    await f.service.checkAndDownloadUpdate(f.record);
    expect(f.states.at(-1)).toEqual({ phase: "error", message });
    expect(f.service.getState()).toEqual({ phase: "error", message });
  });

  it("asks for the Apple-silicon target only when the start-up flow runs translated", async () => {
    const f = fakeUpdater({ "plugin:updater|check": async () => null }, { platform: { os: "macos", translated: true } });
    await f.service.checkAndDownloadUpdate();
    await f.service.checkUpdateNow();
    const checks = f.calls.filter((c) => c.cmd === "plugin:updater|check").map((c) => c.args);
    expect(checks).toEqual([{ target: "darwin-aarch64" }, {}]);
  });

  it("a failed platform query counts as no information", async () => {
    const f = fakeUpdater({ "plugin:updater|check": async () => null });
    const service = createUpdateService({
      invoke: async <T,>(cmd: string, args?: Record<string, unknown>) => {
        f.calls.push({ cmd, args });
        return null as T;
      },
      createChannel: <T,>(onMessage: (m: T) => void) => ({ onmessage: onMessage }),
      inShell: () => true,
      platformInfo: () => Promise.reject("нет ответа"),
    });
    await service.checkAndDownloadUpdate(f.record);
    expect(f.calls).toEqual([{ cmd: "plugin:updater|check", args: {} }]);
    expect(f.states.at(-1)).toEqual({ phase: "idle" });
  });

  it("turns request headers into name-value pairs", async () => {
    const f = fakeUpdater({});
    await f.service.checkUpdate({ headers: { "x-a": "1" } });
    expect(f.calls[0].args).toEqual({ headers: [["x-a", "1"]] });
  });

  it("does nothing outside the application", async () => {
    const f = fakeUpdater({}, { inShell: false });
    await f.service.checkAndDownloadUpdate(f.record);
    expect(f.states).toEqual([]);
    expect(f.calls).toEqual([]);
  });
});

describe("one flow at a time", () => {
  it("a second request joins the running flow and hears its states", async () => {
    const check = deferred<UpdateInfo | null>();
    const f = fakeUpdater({ "plugin:updater|check": () => check.promise, "plugin:updater|download": downloadPlaying([]) });
    const first = f.service.checkAndDownloadUpdate(f.record);
    const joined: UpdateState[] = [];
    const second = f.service.checkAndDownloadUpdate((s) => joined.push(s));
    check.resolve(UPDATE);
    await Promise.all([first, second]);
    expect(f.calls.filter((c) => c.cmd === "plugin:updater|check")).toHaveLength(1);
    expect(f.calls.filter((c) => c.cmd === "plugin:updater|download")).toHaveLength(1);
    expect(joined[0]).toEqual({ phase: "checking" });
    expect(joined.at(-1)).toEqual(f.states.at(-1));
  });

  it("the manual check during a download answers from it without a second check", async () => {
    const download = deferred<number>();
    const f = fakeUpdater({ "plugin:updater|check": async () => UPDATE, "plugin:updater|download": () => download.promise });
    const flow = f.service.checkAndDownloadUpdate(f.record);
    await expect.poll(() => f.service.getState().phase).toBe("downloading");
    expect(await f.service.checkUpdateNow()).toBe(UPDATE_TEXTS.available("2.7.0"));
    download.resolve(5);
    await flow;
    expect(await f.service.checkUpdateNow()).toBe(UPDATE_TEXTS.downloaded("2.7.0"));
    expect(f.calls.filter((c) => c.cmd === "plugin:updater|check")).toHaveLength(1);
  });

  it("the manual check joins a check under way", async () => {
    const check = deferred<UpdateInfo | null>();
    const f = fakeUpdater({ "plugin:updater|check": () => check.promise });
    void f.service.checkAndDownloadUpdate(f.record);
    const text = f.service.checkUpdateNow();
    check.resolve(null);
    expect(await text).toBe(UPDATE_TEXTS.latest);
    expect(f.calls.filter((c) => c.cmd === "plugin:updater|check")).toHaveLength(1);
  });

  it.each([
    ["finds an update", { "plugin:updater|check": async () => UPDATE, "plugin:updater|download": downloadPlaying([]) }, "Доступна версия 2.7.0 — качается в фоне", "ready"],
    ["finds nothing", { "plugin:updater|check": async () => null }, "У вас последняя версия", "idle"],
    ["fails", { "plugin:updater|check": async () => Promise.reject("нет сети") }, "Не удалось проверить: нет сети", "error"],
  ])("a manual check that %s shows its outcome in the one update state", async (_n, handlers, text, phase) => {
    const f = fakeUpdater(handlers as Record<string, Handler>);
    f.service.subscribe(f.record);
    expect(await f.service.checkUpdateNow()).toBe(text);
    await expect.poll(() => f.service.getState().phase).toBe(phase);
    expect(f.states[0]).toEqual({ phase: "checking" });
  });

  it("outside the application the manual check reports the failed check", async () => {
    const f = fakeUpdater({ "plugin:updater|check": async () => Promise.reject("plugin:updater|check: недоступно вне приложения") }, { inShell: false });
    expect(await f.service.checkUpdateNow()).toBe("Не удалось проверить: plugin:updater|check: недоступно вне приложения");
  });
});

describe("install and restart", () => {
  it("does nothing without a pending update", async () => {
    const f = fakeUpdater({});
    await f.service.installUpdateAndRestart();
    expect(f.calls).toEqual([]);
  });

  it("installs the downloaded package, then restarts", async () => {
    const f = fakeUpdater({ "plugin:updater|check": async () => UPDATE, "plugin:updater|download": downloadPlaying([]) });
    await f.service.checkAndDownloadUpdate();
    await f.service.installUpdateAndRestart();
    expect(f.calls.slice(-2)).toEqual([
      { cmd: "plugin:updater|install", args: { updateRid: 7, bytesRid: 99 } },
      { cmd: "plugin:process|restart", args: undefined },
    ]);
  });

  it("after a failed download the install fails to its caller and nothing restarts", async () => {
    const f = fakeUpdater({
      "plugin:updater|check": async () => UPDATE,
      "plugin:updater|download": async () => Promise.reject("обрыв"),
      "plugin:updater|install": async (args) =>
        args?.bytesRid == null ? Promise.reject("Update.install called before Update.download") : null,
    });
    await f.service.checkAndDownloadUpdate();
    await expect(f.service.installUpdateAndRestart()).rejects.toBe("Update.install called before Update.download");
    expect(f.calls.some((c) => c.cmd === "plugin:process|restart")).toBe(false);
  });
});
