import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SessionRecord } from "../session/records";
import { FakeBridge, pageTimers, rejectWith } from "./fakeBridge";
import { KabinetLinkController, PROMPT_CHECK_MS, REFRESH_MS } from "./link";
import { sessionRecord } from "./fixtures";
import type { KabinetAccount, KabinetStage } from "./types";

const T = new Date(2026, 11, 17, 10, 0).getTime();
const MIN = 60_000;
const NO_LINK = "Нет связи с кабинетом. Проверь интернет.";
const TOO_LARGE = "Сессия слишком большая для кабинета.";
const REFUSED = "Кабинет не принял запись. Попробую позже.";

function stage(over: Partial<KabinetStage> = {}): KabinetStage {
  return {
    stageId: "s1",
    startsAt: new Date(T).toISOString(),
    durationMin: 60,
    company: "Борей",
    role: "Бэкенд-разработчик",
    stage: "Техсобес",
    ...over,
  };
}

function account(over: Partial<KabinetAccount> = {}): KabinetAccount {
  return { menteeName: "", upcoming: [], documents: [], past: [], ...over };
}

function paired(over: Record<string, unknown> = {}): FakeBridge {
  return new FakeBridge({
    kabinet_status: { connected: true, menteeName: "Аня" },
    kabinet_me: account(),
    session_list: [],
    kabinet_upload: { attached: true },
    ...over,
  });
}

function link(bridge: FakeBridge, inShell = true) {
  return new KabinetLinkController({ bridge, clock: { now: () => Date.now() }, timers: pageTimers, inShell: () => inShell });
}

const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T - 10 * MIN);
});
afterEach(() => vi.useRealTimers());

describe("status and account", () => {
  it("does nothing outside the application", async () => {
    const bridge = paired();
    await link(bridge, false).refresh();
    expect(bridge.calls).toEqual([]);
  });

  it.each([
    ["the status fails", { kabinet_status: rejectWith("boom") }, { connected: false, menteeName: "", me: null, error: null }],
    ["not paired", { kabinet_status: { connected: false, menteeName: "" } }, { connected: false, menteeName: "", me: null, error: null }],
    ["the account's name wins", { kabinet_me: account({ menteeName: "Анна Петрова" }) }, { connected: true, menteeName: "Анна Петрова", error: null }],
    ["an empty account name keeps the status name", {}, { connected: true, menteeName: "Аня", error: null }],
  ])("%s", async (_, over, expected) => {
    const l = link(paired(over));
    await l.refresh();
    expect(l.getState()).toMatchObject(expected);
    expect(l.connectedRef).toBe(expected.connected);
  });

  it("an expired pairing shows the account error and falls back to unconnected", async () => {
    const expired = "Ванторел отключён от кабинета. Подключи заново кодом из кабинета.";
    const bridge = paired({ kabinet_me: rejectWith(expired) });
    bridge.sequence("kabinet_status", [{ connected: true, menteeName: "Аня" }, { connected: false, menteeName: "" }]);
    const l = link(bridge);
    await l.refresh();
    expect(l.getState()).toMatchObject({ connected: false, me: null, error: expired });
    expect(l.meRef).toBeNull();
  });

  it("a failed account read keeps the connection when the status still says paired", async () => {
    const l = link(paired({ kabinet_me: rejectWith(NO_LINK) }));
    await l.refresh();
    expect(l.getState()).toMatchObject({ connected: true, error: NO_LINK });
  });

  it("a good read clears the last error and starts the queue", async () => {
    const bridge = paired();
    bridge.sequence("kabinet_me", [rejectWith(NO_LINK), account()]);
    const l = link(bridge);
    await l.refresh();
    expect(bridge.named("session_list")).toHaveLength(0);
    await l.refresh();
    await flush();
    expect(l.getState().error).toBeNull();
    expect(bridge.named("session_list")).toHaveLength(1);
  });

  it("refreshes at start and every 5 minutes until stopped", async () => {
    const bridge = paired();
    const l = link(bridge);
    l.start(() => true);
    await flush();
    await vi.advanceTimersByTimeAsync(REFRESH_MS * 2);
    expect(bridge.named("kabinet_me")).toHaveLength(3);
    l.stop();
    await vi.advanceTimersByTimeAsync(REFRESH_MS * 2);
    expect(bridge.named("kabinet_me")).toHaveLength(3);
  });
});

describe("pairing", () => {
  it("passes a refusal on unchanged and is no longer busy", async () => {
    const refusal = "Не получилось подключить. Возьми новый код в кабинете.";
    const bridge = paired({ kabinet_pair: rejectWith(refusal), kabinet_status: { connected: false, menteeName: "" } });
    const l = link(bridge);
    const busy: boolean[] = [];
    l.subscribe(() => busy.push(l.getState().busy));
    await expect(l.pair("y2r-34q")).rejects.toBe(refusal);
    expect(busy).toEqual([true, false]);
    expect(bridge.named("kabinet_pair")[0].args).toEqual({ code: "y2r-34q" });
    expect(l.getState().connected).toBe(false);
  });

  it("clears the error and refreshes into the connected state", async () => {
    const bridge = paired({ kabinet_pair: { menteeName: "Аня" } });
    bridge.sequence("kabinet_me", [rejectWith(NO_LINK), account()]);
    const l = link(bridge);
    await l.refresh();
    await l.pair("Y2R34Q");
    expect(l.getState()).toMatchObject({ connected: true, error: null, busy: false });
  });

  it("unpairs even when the command fails, then reads the status", async () => {
    const bridge = paired({ kabinet_unpair: rejectWith("store: нет доступа") });
    const l = link(bridge);
    await l.refresh();
    bridge.on("kabinet_status", { connected: false, menteeName: "" });
    await l.unpair();
    expect(l.getState()).toMatchObject({ connected: false, me: null });
  });
});

describe("interview-start prompt", () => {
  function withStages(stages: KabinetStage[], over: Record<string, unknown> = {}) {
    return paired({ kabinet_me: account({ upcoming: stages }), ...over });
  }
  const shows = (b: FakeBridge) => b.named("kabinet_prompt_show").map((c) => c.args);

  it("offers the stage once its window opens, with its title, role and id", async () => {
    const bridge = withStages([stage()]);
    link(bridge).start(() => true);
    await flush();
    expect(shows(bridge)).toEqual([]);
    await vi.advanceTimersByTimeAsync(7 * MIN);
    expect(shows(bridge)).toEqual([{ title: "Борей · Техсобес в 10:00", subtitle: "Бэкенд-разработчик", stageId: "s1" }]);
    await vi.advanceTimersByTimeAsync(REFRESH_MS * 3);
    expect(shows(bridge)).toHaveLength(1);
  });

  it("marks the stage before showing, so a window that fails is logged and not offered again", async () => {
    vi.setSystemTime(T);
    const bridge = withStages([stage()], { kabinet_prompt_show: rejectWith("окно не открылось") });
    const l = link(bridge);
    l.start(() => true);
    await flush();
    expect(l.prompted.has("s1")).toBe(true);
    await vi.advanceTimersByTimeAsync(PROMPT_CHECK_MS * 4);
    expect(shows(bridge)).toHaveLength(1);
    expect(bridge.logLines()).toEqual(["[kabinet] prompt failed: окно не открылось"]);
  });

  it("skips while a session runs and offers within 30 s of its end", async () => {
    vi.setSystemTime(T);
    let idle = false;
    const bridge = withStages([stage()]);
    const l = link(bridge);
    l.start(() => idle);
    await vi.advanceTimersByTimeAsync(PROMPT_CHECK_MS * 3);
    expect(shows(bridge)).toEqual([]);
    expect(l.prompted.size).toBe(0);
    idle = true;
    await vi.advanceTimersByTimeAsync(PROMPT_CHECK_MS);
    expect(shows(bridge)).toHaveLength(1);
  });

  it("offers two stages that open together one per check, in list order", async () => {
    vi.setSystemTime(T);
    const bridge = withStages([stage({ stageId: "a" }), stage({ stageId: "b" })]);
    link(bridge).start(() => true);
    await flush();
    expect(shows(bridge).map((a) => a?.stageId)).toEqual(["a"]);
    await vi.advanceTimersByTimeAsync(PROMPT_CHECK_MS);
    expect(shows(bridge).map((a) => a?.stageId)).toEqual(["a", "b"]);
  });

  it("each new account replaces the check rather than adding one", async () => {
    const bridge = withStages([stage({ startsAt: new Date(T + 10 * 3600_000).toISOString() })]);
    const l = link(bridge);
    let checks = 0;
    const check = l.checkPrompt;
    l.checkPrompt = () => {
      checks += 1;
      check();
    };
    l.start(() => true);
    await flush();
    await l.refresh();
    await l.refresh();
    checks = 0;
    await vi.advanceTimersByTimeAsync(PROMPT_CHECK_MS);
    expect(checks).toBe(1);
  });

  it("stops checking once the pairing is gone", async () => {
    vi.setSystemTime(T - 4 * MIN);
    const bridge = withStages([stage()]);
    const l = link(bridge);
    l.start(() => true);
    await flush();
    bridge.on("kabinet_status", { connected: false, menteeName: "" });
    await l.refresh();
    await vi.advanceTimersByTimeAsync(2 * MIN);
    expect(shows(bridge)).toEqual([]);
  });
});

describe("binding a session", () => {
  it("binds a requested stage by id, else by the session window, with the context", async () => {
    const l = link(paired({ kabinet_me: account({ upcoming: [stage()], documents: [{ kind: "resume", text: "опыт" }] }) }));
    expect(l.bindSession(null, T)).toEqual({ stageId: null, context: "" });
    await l.refresh();
    const bound = l.bindSession(null, T + 5 * MIN);
    expect(bound.stageId).toBe("s1");
    expect(bound.context).toContain("Этот собес: Борей · Бэкенд-разработчик · Техсобес · 17 декабря в 10:00");
    expect(l.bindSession(null, T + 2 * 3600_000)).toMatchObject({ stageId: null });
    expect(l.bindSession("s1", T + 2 * 3600_000)).toMatchObject({ stageId: "s1" });
    const gone = l.bindSession("s9", T);
    expect(gone.stageId).toBeNull();
    expect(gone.context).not.toContain("Этот собес");
    expect(gone.context).toContain("Резюме:\nопыт");
  });
});

describe("uploads", () => {
  const rec = (n: number, over: Partial<SessionRecord> = {}) => sessionRecord({ id: `session-${n}`, startedAtMs: n, ...over });
  const sentIds = (b: FakeBridge) => b.named("kabinet_upload").map((c) => (c.args?.session as { sessionId: string }).sessionId);
  const saved = (b: FakeBridge) => b.named("session_save").map((c) => c.args?.record as SessionRecord);

  async function connected(over: Record<string, unknown> = {}) {
    const bridge = paired(over);
    const l = link(bridge);
    await l.refresh();
    await flush();
    return { bridge, l };
  }

  it("sends the reduced object and saves the record as uploaded", async () => {
    vi.setSystemTime(T);
    const { bridge, l } = await connected({ kabinet_upload: { attached: false } });
    await expect(l.upload(rec(1))).resolves.toEqual({ attached: false });
    expect(bridge.named("kabinet_upload")[0].args?.session).not.toHaveProperty("videoPath");
    expect(saved(bridge)).toEqual([{ ...rec(1), kabinetPending: false, kabinetUploadedAt: T, kabinetAttached: false }]);
  });

  it.each([
    ["not paired", false, {}],
    ["a draft", true, { draft: true }],
  ])("%s: nothing is sent", async (_, pairedNow, over) => {
    const bridge = paired(pairedNow ? {} : { kabinet_status: { connected: false } });
    const l = link(bridge);
    await l.refresh();
    await expect(l.upload(rec(1, over))).resolves.toBeNull();
    expect(bridge.named("kabinet_upload")).toEqual([]);
  });

  it("a connection failure is logged, leaves the record waiting and resolves to null", async () => {
    const { bridge, l } = await connected({ kabinet_upload: rejectWith(NO_LINK) });
    await expect(l.upload(rec(1))).resolves.toBeNull();
    expect(saved(bridge)).toEqual([]);
    expect(bridge.logLines()).toEqual([`[kabinet] upload session-1 failed: ${NO_LINK}`]);
  });

  it("a record sent but not saved as sent stays waiting and ends the run", async () => {
    const { bridge } = await connected({ session_list: [rec(2), rec(1)], session_save: rejectWith("диск полон") });
    expect(sentIds(bridge)).toEqual(["session-2"]);
    expect(saved(bridge).map((r) => r.kabinetRefused)).toEqual([undefined]);
    expect(bridge.logLines()).toEqual(["[kabinet] upload session-2 failed: диск полон"]);
  });

  it("uploads the waiting records newest first, skipping drafts, unpaired and uploaded ones", async () => {
    const list = [rec(5), rec(4, { draft: true }), rec(3, { kabinetPending: undefined }), rec(2, { kabinetUploadedAt: 1 }), rec(1)];
    const { bridge } = await connected({ session_list: list });
    expect(sentIds(bridge)).toEqual(["session-5", "session-1"]);
  });

  it("a failed connection ends the run: the older record is not tried", async () => {
    const { bridge, l } = await connected({ session_list: [rec(2), rec(1)], kabinet_upload: rejectWith(NO_LINK) });
    expect(sentIds(bridge)).toEqual(["session-2"]);
    bridge.on("kabinet_upload", { attached: true });
    await l.refresh();
    await flush();
    expect(sentIds(bridge)).toEqual(["session-2", "session-2", "session-1"]);
  });

  it("a record refused for good is marked with its reason and the queue goes on to the older one", async () => {
    const { bridge, l } = await connected({
      session_list: [rec(2), rec(1)],
      kabinet_upload: (args: Record<string, unknown> | undefined) =>
        (args?.session as { sessionId: string }).sessionId === "session-2" ? Promise.reject(TOO_LARGE) : { attached: true },
    });
    expect(sentIds(bridge)).toEqual(["session-2", "session-1"]);
    expect(saved(bridge)[0]).toMatchObject({ id: "session-2", kabinetPending: false, kabinetRefused: TOO_LARGE });
    expect(saved(bridge)[0].kabinetUploadedAt).toBeUndefined();
    expect(saved(bridge)[1]).toMatchObject({ id: "session-1", kabinetPending: false });
    expect(bridge.logLines()).toEqual([`[kabinet] upload session-2 refused for good: ${TOO_LARGE}`]);
    expect(l.getState().connected).toBe(true);
  });

  it("a cabinet refusal is marked but still waits, and a later success clears the mark", async () => {
    const { bridge, l } = await connected({ session_list: [rec(2), rec(1)], kabinet_upload: rejectWith(REFUSED) });
    expect(sentIds(bridge)).toEqual(["session-2", "session-1"]);
    expect(saved(bridge).map((r) => [r.id, r.kabinetPending, r.kabinetRefused])).toEqual([
      ["session-2", true, REFUSED],
      ["session-1", true, REFUSED],
    ]);
    bridge.on("kabinet_upload", { attached: true });
    bridge.on("session_list", saved(bridge));
    await l.refresh();
    await flush();
    const last = saved(bridge).slice(-2);
    expect(last.map((r) => [r.id, r.kabinetPending, "kabinetRefused" in r])).toEqual([
      ["session-2", false, false],
      ["session-1", false, false],
    ]);
  });

  it("a refusal after which the pairing is gone ends the run", async () => {
    const bridge = paired({ session_list: [rec(2), rec(1)], kabinet_upload: rejectWith(REFUSED) });
    bridge.sequence("kabinet_status", [{ connected: true }, { connected: false }]);
    const l = link(bridge);
    await l.refresh();
    await flush();
    expect(sentIds(bridge)).toEqual(["session-2"]);
    expect(l.getState().connected).toBe(false);
  });

  it("the end-of-session upload and a queue run share one request for the same record", async () => {
    let release!: (v: unknown) => void;
    const bridge = paired({ kabinet_upload: () => new Promise((r) => (release = r)) });
    const l = link(bridge);
    await l.refresh();
    await flush();
    const ending = l.upload(rec(7));
    bridge.on("session_list", [rec(7)]);
    const queue = l.runQueue();
    await flush();
    expect(sentIds(bridge)).toEqual(["session-7"]);
    release({ attached: true });
    await expect(ending).resolves.toEqual({ attached: true });
    await queue;
    // A list read before the save landed still shows it waiting: it is not sent again.
    await l.runQueue();
    expect(sentIds(bridge)).toEqual(["session-7"]);
    expect(saved(bridge)).toHaveLength(1);
  });

  it("one queue run at a time", async () => {
    let release!: (v: unknown) => void;
    const bridge = paired();
    bridge.sequence("session_list", [() => new Promise((r) => (release = r)), []]);
    const l = link(bridge);
    await l.refresh(); // starts a run that waits for the list
    await flush();
    await l.runQueue();
    expect(bridge.named("session_list")).toHaveLength(1);
    release([]);
    await flush();
    await l.runQueue();
    expect(bridge.named("session_list")).toHaveLength(2);
  });
});
