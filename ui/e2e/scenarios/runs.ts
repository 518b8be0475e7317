/**
 * The bridge scenarios of cases.ts, run in a page through the bridge alone. Each resolves with a
 * JSON value; a failure the scenario expects is part of that value ({error}), never a rejection.
 */
import { aiStream, closeApi, hhApi, kabinetApi, logApi, overlayApi, sessionsApi } from "../../bridge/commands";
import { emitEvent, onEvent } from "../../bridge/events";
import { currentLabel, invoke, ipcEmitTo, ipcListen } from "../../bridge/ipc";
import { storePlugin } from "../../bridge/store";
import { loadSettings, resetSettingsStoreForTests, saveSetting } from "../../assistant/settings";
import type { CaseName } from "./cases";

type Settled = { ok: unknown } | { error: string };

/** The outcome of a call as a value: its result, or the text it was refused with. */
async function settle(call: Promise<unknown>): Promise<Settled> {
  try {
    const value = await call;
    return { ok: value === undefined ? null : value };
  } catch (e) {
    return { error: String(e) };
  }
}

/** Waits for events the page was sent; they arrive on their own, after the emit has answered. */
async function until(what: string, done: () => boolean, limitMs = 5000): Promise<void> {
  const end = Date.now() + limitMs;
  while (!done()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

export const RUNS: Record<CaseName, () => Promise<unknown>> = {
  async "store round trip"() {
    const rid = await storePlugin.load("contexts.json");
    await storePlugin.clear(rid);
    await storePlugin.set(rid, "имя", "Анна — ё ✓");
    await storePlugin.set(rid, "список", [1, "два", { три: 3 }]);
    await storePlugin.set(rid, "пусто", null);
    const read = {
      name: await storePlugin.get(rid, "имя"),
      list: await storePlugin.get(rid, "список"),
      empty: await storePlugin.get(rid, "пусто"),
      missing: await storePlugin.get(rid, "нет"),
    };
    const has = [await storePlugin.has(rid, "имя"), await storePlugin.has(rid, "нет")];
    const keys = await storePlugin.keys(rid);
    const values = await storePlugin.values(rid);
    const entries = await storePlugin.entries(rid);
    const length = await storePlugin.length(rid);
    const deleted = [await storePlugin.delete(rid, "список"), await storePlugin.delete(rid, "список")];
    await storePlugin.save(rid);
    await storePlugin.reload(rid);
    const reloaded = await storePlugin.entries(rid);
    const sameStore = (await storePlugin.getStore("contexts.json")) === rid;
    await storePlugin.reset(rid);
    const reset = await storePlugin.length(rid);
    await storePlugin.set(rid, "x", 1);
    await storePlugin.clear(rid);
    const clear = await storePlugin.keys(rid);
    await storePlugin.set(rid, "extra", "после очистки");
    await storePlugin.save(rid);
    return { read, has, keys, values, entries, length, deleted, reloaded, sameStore, emptied: { reset, clear } };
  },

  async "store refusals"() {
    return {
      unknownRid: await settle(storePlugin.get(987654, "k")),
      otherFile: await settle(storePlugin.load("../secrets.json")),
    };
  },

  async "app version"() {
    return settle(invoke<string>("plugin:app|version"));
  },

  async "emitted events reach the window's own listeners until they unlisten"() {
    const first: unknown[] = [];
    const second: unknown[] = [];
    const direct: unknown[] = [];
    const sentinel: unknown[] = [];
    const offFirst = await onEvent("bridge:ping", (p) => first.push(p));
    const offSecond = await onEvent("bridge:ping", (p) => second.push(p));
    const offDirect = await ipcListen("bridge:direct", (envelope) => direct.push(envelope));
    const offSentinel = await onEvent("bridge:sentinel", (p) => sentinel.push(p));

    await emitEvent("bridge:ping", { n: 1, text: "привет" });
    await until("the first ping", () => first.length === 1 && second.length === 1);
    await offFirst();
    await emitEvent("bridge:ping", { n: 2 });
    await ipcEmitTo(currentLabel()!, "bridge:direct", "себе");
    await until("the second ping", () => second.length === 2);
    await offSecond();
    await emitEvent("bridge:ping", { n: 3 });
    // Events from one sender arrive in order: once the sentinel is in, a ping that was going
    // to arrive would have.
    await emitEvent("bridge:sentinel", "конец");
    await until("the sentinel", () => sentinel.length === 1 && direct.length === 1);
    await offDirect();
    await offSentinel();
    return { first, second, direct, sentinel };
  },

  async "settings load migrates an old file and saves"() {
    resetSettingsStoreForTests();
    const s = await loadSettings();
    await saveSetting("theme", "dark");
    resetSettingsStoreForTests();
    const again = await loadSettings();
    return {
      zenroApiKey: s.zenroApiKey,
      zenroBaseUrl: s.zenroBaseUrl,
      sttModel: s.sttModel,
      localSttProvider: s.localSttProvider,
      autoSuggestBudgetRub: s.autoSuggestBudgetRub,
      modelSlots: s.modelSlots,
      hotkeys: s.hotkeys,
      transcriptionEngine: s.transcriptionEngine,
      theme: s.theme,
      coachName: s.coachName,
      unknownKeyLoaded: "somethingElse" in s,
      reloaded: { theme: again.theme, coachName: again.coachName },
    };
  },

  async "log lines"() {
    logApi.log("[сценарий] первая строка\nвторая\tс табуляцией");
    return null;
  },

  async "close acknowledgement"() {
    return settle(closeApi.ack());
  },

  async "job-site visibility, cabinet status and an unknown command"() {
    return {
      jobSite: await settle(hhApi.visible()),
      kabinet: await settle(kabinetApi.status()),
      unknown: await settle(invoke("no_such_command")),
    };
  },

  async "streamed chat without a provider key"() {
    const rid = await storePlugin.load("settings.json");
    await storePlugin.set(rid, "zenroApiKey", "");
    const deltas: string[] = [];
    const reply = await settle(
      aiStream({ model: "google/gemini-3.6-flash", messages: [{ role: "user", content: "Вопрос" }] }, (d) => deltas.push(d)),
    );
    return { reply, deltas };
  },

  async "the overlay is refused what only the control panel may call"() {
    return {
      label: currentLabel(),
      show: await settle(overlayApi.show()),
      sessions: await settle(sessionsApi.list()),
      store: await settle(storePlugin.load("settings.json")),
      version: await settle(invoke("plugin:app|version")),
      hide: await settle(overlayApi.hide()),
      unknown: await settle(invoke("no_such_command")),
    };
  },

  async "the region window may listen but not emit"() {
    return {
      label: currentLabel(),
      listen: await settle(
        onEvent("snip:backdrop", () => {}).then(async (off) => {
          await off();
          return "listened";
        }),
      ),
      emit: await settle(emitEvent("session:status", {})),
      hide: await settle(overlayApi.hide()),
    };
  },

  async "the prompt window may emit but never listen"() {
    return {
      first: await settle(onEvent("session:status", () => {}).then(() => "listening")),
      again: await settle(onEvent("session:status", () => {}).then(() => "listening")),
      emit: await settle(emitEvent("kabinet:prompt", { action: "start" })),
    };
  },
};
