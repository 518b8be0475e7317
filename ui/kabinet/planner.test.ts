import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBridge, pageTimers } from "./fakeBridge";
import {
  AutoApplyPlanner,
  LIMIT_MS,
  LOGIN_CHECK_MS,
  NOTHING_NEW_MS,
  RETRY_MS,
  TICK_MS,
} from "./planner";
import type { AutoApplyPlan, ClaimReply, HhAccount, HhSearchItem } from "./types";

const T = Date.UTC(2026, 11, 17, 9, 0);
const MIN = 60_000;
const iso = (ms: number) => new Date(ms).toISOString();

function item(id: string, over: Partial<HhSearchItem> = {}): HhSearchItem {
  return {
    id,
    title: `Вакансия ${id}`,
    company: `Компания ${id}`,
    salary: "",
    area: "Москва",
    url: `https://site.test/vacancy/${id}`,
    publishedAt: "",
    letterRequired: false,
    hasTest: false,
    responded: false,
    ...over,
  };
}

function plan(over: Partial<AutoApplyPlan> = {}): AutoApplyPlan {
  return {
    enabled: true,
    menteeOn: true,
    resumeHash: "r1",
    search: { query: "аналитик" },
    pace: { perHour: 10 },
    quota: { inHours: true, hourLeft: 5, dayLeft: 20, nextAt: iso(T - MIN) },
    seen: [],
    ...over,
  };
}

const SIGNED_IN: HhAccount = { loggedIn: true, userType: "applicant", name: "Аня", resumes: [{ hash: "r1", title: "Аналитик" }], host: "site.test" };

type Op = (args: Record<string, unknown>, n: number) => unknown;

/** The job site and the cabinet, scripted: one handler per agent operation and per report action. */
class World {
  plan: AutoApplyPlan = plan();
  pages: HhSearchItem[][] = [[item("1"), item("2"), item("3")]];
  ops: Record<string, Op> = {
    status: () => ({ ok: true, data: SIGNED_IN }),
    search: (a) => {
      const page = Number(a.page);
      return { ok: true, data: { total: this.pages.flat().length, pages: this.pages.length - 1, items: this.pages[page] ?? [] } };
    },
    vacancy: (a) => ({ ok: true, data: { id: a.id, title: "", company: "", description: "текст", skills: [], salary: "", area: "", closed: false } }),
    resume: () => ({ ok: true, data: { text: "резюме текстом" } }),
    preflight: () => ({ ok: true, data: { kind: "ok" } }),
    apply: () => ({ ok: true, data: { kind: "sent", status: 200 } }),
  };
  claim: (body: Record<string, unknown>, n: number) => ClaimReply | Promise<ClaimReply> = (_, n) => ({ ok: true, id: `c${n}`, letter: "Здравствуйте" });
  readonly bridge: FakeBridge;
  readonly planner: AutoApplyPlanner;
  random = 0;

  constructor() {
    const counts: Record<string, number> = {};
    this.bridge = new FakeBridge({
      hh_call: (args: Record<string, unknown> | undefined) => {
        const op = String(args?.op);
        counts[op] = (counts[op] ?? 0) + 1;
        return this.ops[op](args?.args as Record<string, unknown>, counts[op] - 1);
      },
      kabinet_hh: (args: Record<string, unknown> | undefined) => {
        const body = args?.body as Record<string, unknown> | null;
        if (!body) return structuredClone(this.plan);
        if (body.action === "claim") {
          counts.claim = (counts.claim ?? 0) + 1;
          return this.claim(body, counts.claim - 1);
        }
        return { ok: true };
      },
      hh_visible: true,
    });
    this.planner = new AutoApplyPlanner({
      bridge: this.bridge,
      clock: { now: () => Date.now() },
      timers: pageTimers,
      random: () => this.random,
      inShell: () => true,
    });
  }

  /** Connected, the plan read and the account checked at start-up. */
  async ready(): Promise<this> {
    this.planner.setConnected(true);
    await vi.advanceTimersByTimeAsync(0);
    return this;
  }

  calls(op: string) {
    return this.bridge.named("hh_call").filter((c) => c.args?.op === op).map((c) => c.args?.args as Record<string, unknown>);
  }

  reports(action?: string) {
    return this.bridge
      .named("kabinet_hh")
      .map((c) => c.args?.body as Record<string, unknown> | null)
      .filter((b): b is Record<string, unknown> => b != null && (action === undefined || b.action === action));
  }

  activity() {
    return this.bridge.logLines().filter((l) => l.startsWith("[hh] "));
  }
}

const world = () => new World();
const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T);
});
afterEach(() => vi.useRealTimers());

describe("start and timers", () => {
  it("reads the plan, checks the account and reports it without switching on", async () => {
    const w = world();
    w.ops.status = () => ({ ok: false, code: "auth_required", message: "нужен вход" });
    await w.ready();
    expect(w.reports("state")).toEqual([{ action: "state", hhAccount: null, error: null, resumes: [], menteeOn: false }]);
    expect(w.planner.getState().account?.loggedIn).toBe(false);
  });

  it("offers the account's first resume when the plan's is not among them", async () => {
    const w = world();
    w.plan = plan({ resumeHash: "" });
    w.ops.status = () => ({ ok: true, data: { ...SIGNED_IN, name: "", resumes: [{ hash: "r7", title: "Тестировщик", published: true }] } });
    await w.ready();
    expect(w.reports("state")).toEqual([
      { action: "state", hhAccount: "аккаунт hh", error: null, resumes: [{ hash: "r7", title: "Тестировщик" }], resumeHash: "r7", resumeTitle: "Тестировщик" },
    ]);
  });

  it("checks nothing when the plan is off and has no resume", async () => {
    const w = world();
    w.plan = plan({ enabled: false, resumeHash: "" });
    await w.ready();
    expect(w.calls("status")).toEqual([]);
  });

  it("takes the first step 30 s after the start and none once disconnected", async () => {
    const w = await world().ready();
    await vi.advanceTimersByTimeAsync(TICK_MS - 1);
    expect(w.calls("search")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(w.calls("apply")).toHaveLength(1);
    w.planner.setConnected(false);
    await vi.advanceTimersByTimeAsync(24 * 3600_000);
    expect(w.calls("apply")).toHaveLength(1);
  });

  it("does nothing outside the application", async () => {
    const w = world();
    const outside = new AutoApplyPlanner({ bridge: w.bridge, clock: { now: () => Date.now() }, timers: pageTimers, random: () => 0, inShell: () => false });
    outside.setConnected(true);
    await vi.advanceTimersByTimeAsync(TICK_MS * 4);
    expect(w.bridge.calls).toEqual([]);
  });
});

describe("gate and quota", () => {
  it.each([
    ["switched off in the cabinet", { enabled: false }],
    ["switched off by the user", { menteeOn: false }],
    ["without a resume", { resumeHash: "" }],
  ])("%s: no search", async (_, over) => {
    const w = world();
    w.plan = plan(over);
    await w.ready();
    await w.planner.tick();
    expect(w.calls("search")).toEqual([]);
  });

  it.each([
    ["signed out", { status: () => ({ ok: false, code: "auth_required", message: "вход" }) }],
    ["blocked", { status: () => ({ ok: false, code: "captcha", message: "капча" }) }],
  ])("%s: no search", async (_, ops) => {
    const w = world();
    Object.assign(w.ops, ops);
    await w.ready();
    await w.planner.tick();
    expect(w.calls("search")).toEqual([]);
  });

  it.each([
    ["out of working hours", { inHours: false, nextAt: iso(T + 3 * 3600_000) }, T + 3 * 3600_000],
    ["nothing left this hour", { hourLeft: 0, nextAt: iso(T + 20 * MIN) }, T + 20 * MIN],
    ["nothing left today", { dayLeft: 0, nextAt: iso(T + 15 * 3600_000) }, T + 15 * 3600_000],
    ["next allowed in 2 minutes", { nextAt: iso(T + 2 * MIN) }, T + 2 * MIN],
  ])("%s: waits until the quota's time", async (_, quota, next) => {
    const w = world();
    w.plan = plan({ quota: { ...plan().quota, ...quota } });
    await w.ready();
    await w.planner.tick();
    expect(w.calls("search")).toEqual([]);
    expect(w.planner.nextTime).toBe(next);
  });

  it("a next time 30 s ahead does not hold the step back", async () => {
    const w = world();
    w.plan = plan({ quota: { ...plan().quota, nextAt: iso(T + 30_000) } });
    await w.ready();
    await w.planner.tick();
    expect(w.calls("apply")).toHaveLength(1);
  });
});

describe("a malformed plan never applies", () => {
  it.each([
    ["nextAt missing", { quota: { inHours: true, hourLeft: 5, dayLeft: 20 } }, "quota.nextAt"],
    ["nextAt unparsable", { quota: { inHours: true, hourLeft: 5, dayLeft: 20, nextAt: "скоро" } }, "quota.nextAt"],
    ["perHour missing", { pace: {} }, "pace.perHour"],
    ["quota missing", { quota: undefined as unknown as AutoApplyPlan["quota"] }, "quota.hourLeft"],
    ["out of hours without nextAt", { quota: { inHours: false, hourLeft: 5, dayLeft: 20 } }, "quota.nextAt"],
  ])("%s: reported, shown and checked again in 10 minutes", async (_, over, field) => {
    const w = world();
    w.plan = plan(over);
    await w.ready();
    await w.planner.tick();
    expect(w.calls("search")).toEqual([]);
    expect(w.calls("apply")).toEqual([]);
    expect(w.planner.nextTime).toBe(T + RETRY_MS);
    const sent = w.reports("state").at(-1)?.error;
    expect(sent).toContain(field);
    expect(w.planner.getState().error).toBe(sent);
    expect(w.activity()).toContain(`[hh] error: ${sent}`);

    w.plan = plan();
    await vi.advanceTimersByTimeAsync(RETRY_MS);
    expect(w.calls("apply")).toHaveLength(1);
    expect(w.planner.getState().error).toBeNull();
  });
});

describe("search", () => {
  it("fills the cache from one page of 50 and reads no second page", async () => {
    const w = world();
    w.pages = [Array.from({ length: 50 }, (_, i) => item(`a${i}`)), [item("b0")]];
    await w.ready();
    await w.planner.tick();
    expect(w.calls("search")).toEqual([{ query: "аналитик", page: 0 }]);
    expect(w.planner.cache.items).toHaveLength(49);
  });

  it("reads the second page when the first gives fewer than 20", async () => {
    const w = world();
    w.pages = [[item("1"), item("2"), item("3"), item("4"), item("5")], [item("6")]];
    await w.ready();
    await w.planner.tick();
    expect(w.calls("search").map((a) => a.page)).toEqual([0, 1]);
  });

  it("filters the items and reports the first page and the responded ones", async () => {
    const w = world();
    w.plan = plan({ seen: ["seen", "resp"], search: { query: "аналитик", excludeWords: ["ёлка"] } });
    w.pages = [
      [
        item("1"),
        { ...item(""), id: "" },
        item("seen"),
        item("resp", { responded: true }),
        item("other-resp", { responded: true }),
        item("x", { title: "Елка-аналитик" }),
        item("t", { hasTest: true }),
        item("2"),
      ],
    ];
    await w.ready();
    const found = await w.planner.searchCandidates(w.plan, 2);
    expect(found?.apply.map((i) => i.id)).toEqual(["1", "2"]);
    expect(found?.manual.map((i) => i.id)).toEqual(["t"]);
    expect(w.reports("state").at(-1)).toEqual({
      action: "state",
      lastFound: { total: 8, titles: ["Вакансия 1 — Компания 1", "Вакансия  — Компания ", "Вакансия seen — Компания seen", "Вакансия resp — Компания resp", "Вакансия other-resp — Компания other-resp"] },
    });
    expect(w.reports("responded")).toEqual([{ action: "responded", vacancyIds: ["resp"] }]);
  });

  it("an empty list after a fresh search waits an hour and searches afresh then", async () => {
    const w = world();
    w.pages = [[]];
    await w.ready();
    await w.planner.tick();
    expect(w.activity()).toContain("[hh] skip: Новых вакансий нет, загляну через час");
    expect(w.planner.nextTime).toBe(T + NOTHING_NEW_MS);
    w.pages = [[item("9")]];
    await vi.advanceTimersByTimeAsync(NOTHING_NEW_MS);
    expect(w.calls("search")).toHaveLength(2);
    expect(w.calls("apply").map((a) => a.id)).toEqual(["9"]);
  });

  it("a failed search ends the step through failure handling", async () => {
    const w = world();
    w.ops.search = () => ({ ok: false, code: "timeout", message: "hh не ответил вовремя" });
    await w.ready();
    await w.planner.tick();
    expect(w.calls("preflight")).toEqual([]);
    expect(w.planner.nextTime).toBe(T + RETRY_MS);
  });
});

describe("candidates", () => {
  it("applies once per step, with the claim's letter and a 60 s limit, at the plan's pace", async () => {
    const w = world();
    w.random = 0;
    await w.ready();
    await w.planner.tick();
    const apply = w.bridge.named("hh_call").find((c) => c.args?.op === "apply");
    expect(apply?.args).toEqual({ op: "apply", args: { id: "1", resumeHash: "r1", letter: "Здравствуйте" }, timeoutMs: 60_000 });
    expect(w.calls("apply")).toHaveLength(1);
    expect(w.reports("report")).toEqual([{ action: "report", id: "c0", status: "sent", error: null }]);
    expect(w.activity()).toContain("[hh] ok: Вакансия 1, Компания 1");
    expect(w.planner.nextTime).toBe(T + 306_000);
    const claim = w.reports("claim")[0];
    expect(claim.resumeText).toBe("резюме текстом");
    expect(claim.vacancy).toMatchObject({ id: "1", title: "Вакансия 1", description: "текст" });
  });

  it("takes one set-aside vacancy per step", async () => {
    const w = world();
    w.pages = [[item("t1", { hasTest: true }), item("t2", { hasTest: true }), item("t3", { hasTest: true }), item("1"), item("2"), item("3")]];
    await w.ready();
    await w.planner.tick();
    expect(w.reports("skip")).toEqual([
      { action: "skip", status: "test_required", vacancy: expect.objectContaining({ id: "t1", description: "текст" }), error: "У вакансии тест работодателя" },
    ]);
    w.planner.nextTime = 0;
    await w.planner.tick();
    expect(w.reports("skip").map((r) => (r.vacancy as { id: string }).id)).toEqual(["t1", "t2"]);
  });

  it("six candidates the cabinet has seen since the search end the step without a pause", async () => {
    const w = world();
    w.pages = [Array.from({ length: 12 }, (_, i) => item(`v${i}`))];
    w.plan = plan({ quota: { ...plan().quota, hourLeft: 5 } });
    await w.ready();
    w.ops.apply = () => ({ ok: true, data: { kind: "sent" } });
    // The first step searches and applies to v0.
    await w.planner.tick();
    w.plan = plan({ seen: ["v1", "v2", "v3", "v4", "v5", "v6"] });
    w.planner.nextTime = T;
    await w.planner.tick();
    expect(w.calls("preflight").map((a) => a.id)).toEqual(["v0"]);
    expect(w.planner.nextTime).toBe(T);
    await w.planner.tick();
    expect(w.calls("apply").map((a) => a.id)).toEqual(["v0", "v7"]);
  });

  it.each([
    ["already", "already", "уже откликались", false],
    ["test", "test_required", "у вакансии тест", true],
    ["questionnaire", "questionnaire", "вопросы работодателя", true],
    ["letter", "letter_required", "нужно своё письмо", true],
    ["relocation", "relocation", "переезд", true],
    ["unknown", "error", "hh не дал откликнуться", true],
  ])("preflight %s: skip report %s and the next candidate", async (kind, status, text, fetched) => {
    const w = world();
    w.ops.preflight = (a) => ({ ok: true, data: a.id === "1" ? { kind, error: "причина" } : { kind: "ok" } });
    await w.ready();
    await w.planner.tick();
    expect(w.reports("skip")).toEqual([
      { action: "skip", status, vacancy: expect.objectContaining({ id: "1", description: fetched ? "текст" : "" }), error: "причина" },
    ]);
    expect(w.calls("vacancy").map((a) => a.id)).toEqual(fetched ? ["1", "2"] : ["2"]);
    expect(w.activity()).toContain(`[hh] skip: Вакансия 1, Компания 1 · ${text}`);
    expect(w.calls("apply").map((a) => a.id)).toEqual(["2"]);
  });

  it("a preflight limit blocks for 8 hours before any application; the block lifts itself then", async () => {
    const w = world();
    w.ops.preflight = (_, n) => ({ ok: true, data: { kind: n === 0 ? "limit" : "ok" } });
    await w.ready();
    await w.planner.tick();
    expect(w.planner.getState().blocked).toEqual({ reason: "limit" });
    expect(w.activity()).toContain("[hh] skip: hh не принимает отклики до завтра");
    expect(w.planner.nextTime).toBe(T + LIMIT_MS);
    expect(w.calls("apply")).toEqual([]);
    await vi.advanceTimersByTimeAsync(LIMIT_MS);
    expect(w.planner.getState().blocked).toBeNull();
    expect(w.calls("apply")).toHaveLength(1);
  });

  it("a closed vacancy is passed without a report", async () => {
    const w = world();
    const open = w.ops.vacancy;
    w.ops.vacancy = (a, n) => (a.id === "1" ? { ok: true, data: { id: "1", closed: true } } : open(a, n));
    await w.ready();
    await w.planner.tick();
    expect(w.reports("skip")).toEqual([]);
    expect(w.calls("apply").map((a) => a.id)).toEqual(["2"]);
  });

  it("fetches the resume once; a failed fetch counts as empty and is not repeated", async () => {
    const w = world();
    w.ops.resume = () => ({ ok: false, code: "layout_changed", message: "нет резюме" });
    await w.ready();
    await w.planner.tick();
    w.planner.nextTime = 0;
    await w.planner.tick();
    expect(w.calls("resume")).toEqual([{ hash: "r1" }]);
    expect(w.reports("claim").map((c) => c.resumeText)).toEqual(["", ""]);
    expect(w.planner.getState().blocked).toBeNull();
  });
});

describe("claims", () => {
  it("a duplicate costs no pause and the next candidate is applied to in the same step", async () => {
    const w = world();
    w.claim = (_, n) => (n === 0 ? { ok: false, reason: "duplicate" } : { ok: true, id: "c1", letter: "L" });
    await w.ready();
    await w.planner.tick();
    expect(w.calls("apply").map((a) => a.id)).toEqual(["2"]);
  });

  it("a failed letter is logged and the next candidate follows", async () => {
    const w = world();
    w.claim = (_, n) => (n === 0 ? { ok: false, reason: "letter_failed", message: "письмо не сложилось" } : { ok: true, id: "c1" });
    await w.ready();
    await w.planner.tick();
    expect(w.activity()).toContain("[hh] skip: Вакансия 1, Компания 1 · письмо не сложилось");
    expect(w.calls("apply").map((a) => a.id)).toEqual(["2"]);
  });

  it.each([
    ["with a time", { ok: false, reason: "quota", nextAt: iso(T + 40 * MIN) }, T + 40 * MIN],
    ["without one", { ok: false, reason: "paused" }, 0],
  ])("another refusal %s ends the step", async (_, reply, next) => {
    const w = world();
    w.claim = () => reply as ClaimReply;
    await w.ready();
    await w.planner.tick();
    expect(w.calls("apply")).toEqual([]);
    expect(w.calls("preflight")).toHaveLength(1);
    expect(w.planner.nextTime).toBe(next);
  });

  it("a claim that fails to reach the cabinet is a crash: retried in 10 minutes", async () => {
    const w = world();
    w.claim = () => Promise.reject("Кабинет сейчас недоступен.");
    await w.ready();
    await w.planner.tick();
    expect(w.activity()).toEqual(
      expect.arrayContaining(["[hh] cabinet claim failed: Кабинет сейчас недоступен.", "[hh] skip: Сбой, повторю через 10 минут: Кабинет сейчас недоступен."]),
    );
    expect(w.planner.nextTime).toBe(T + RETRY_MS);
  });
});

describe("applications", () => {
  it.each([
    ["unclear, with a preview", { kind: "unknown", status: 200, preview: "<html>" }, "error", "<html>"],
    ["a server error", { kind: "server_error", status: 502 }, "error", "hh: server_error 502"],
    ["a kind without a status", { kind: "ok" }, "error", "hh: ok "],
    ["already", { kind: "already", error: "уже был отклик" }, "already", "уже был отклик"],
    ["a letter is needed", { kind: "letter" }, "letter_required", "hh: letter "],
  ])("%s: reported with its error and logged as not sent", async (_, data, status, error) => {
    const w = world();
    w.ops.apply = () => ({ ok: true, data });
    await w.ready();
    await w.planner.tick();
    expect(w.reports("report")).toEqual([{ action: "report", id: "c0", status, error }]);
    expect(w.activity()).toContain("[hh] error: Вакансия 1, Компания 1 · отклик не ушёл");
    expect(w.planner.nextTime).toBe(T + 306_000);
  });

  it("the site's daily limit in an answer is reported as an error and pauses 8 hours", async () => {
    const w = world();
    w.ops.apply = () => ({ ok: true, data: { kind: "limit", error: "лимит" } });
    await w.ready();
    await w.planner.tick();
    expect(w.reports("report")).toEqual([{ action: "report", id: "c0", status: "error", error: "лимит" }]);
    expect(w.planner.getState().blocked).toEqual({ reason: "limit" });
    expect(w.planner.nextTime).toBe(T + LIMIT_MS);
  });

  it("a failed application is reported, then handled", async () => {
    const w = world();
    w.ops.apply = () => ({ ok: false, code: "navigated", message: "Страница hh перезагрузилась, повторим" });
    await w.ready();
    await w.planner.tick();
    expect(w.reports("report")).toEqual([
      { action: "report", id: "c0", status: "error", error: "Страница hh перезагрузилась, повторим (navigated)" },
    ]);
    expect(w.planner.nextTime).toBe(T + RETRY_MS);
  });

  it("paces by the plan: 1 an hour with a factor near the top", async () => {
    const w = world();
    w.plan = plan({ pace: { perHour: 1 } });
    w.random = 0.9999;
    await w.ready();
    await w.planner.tick();
    expect(w.planner.nextTime).toBe(T + 4_499_856);
  });
});

describe("failures", () => {
  const LOGIN = "Вход на hh в Ванторел закончился — ученику нужно войти заново";
  const CAPTCHA = "hh попросил капчу — ученику нужно открыть окно hh в Ванторел и пройти её";
  it.each([
    ["auth_required", "login", { error: LOGIN, hhAccount: null }, 0],
    ["captcha", "captcha", { error: CAPTCHA }, 0],
    ["forbidden", "captcha", { error: CAPTCHA }, 0],
    ["layout_changed", "broken", { error: "hh поменял страницу: сообщение. Автоотклики на паузе — нужна новая версия Ванторел" }, 0],
    ["timeout", null, null, T + RETRY_MS],
    ["http_500", null, null, T + RETRY_MS],
    ["not_hh_page", null, null, T + RETRY_MS],
  ])("%s in a preflight", async (code, blocked, report, next) => {
    const w = world();
    w.ops.preflight = () => ({ ok: false, code, message: "сообщение" });
    await w.ready();
    const errors = () => w.reports("state").filter((r) => "error" in r);
    const before = errors().length;
    await w.planner.tick();
    await flush();
    expect(w.planner.getState().blocked).toEqual(blocked && { reason: blocked });
    expect(errors().slice(before)).toEqual(report ? [{ action: "state", ...report }] : []);
    expect(w.planner.nextTime).toBe(next);
    expect(w.activity()).toContain(`[hh] error: сообщение (${code})`);
    if (code === "auth_required") expect(w.planner.getState().account?.loggedIn).toBe(false);
    expect(w.calls("apply")).toEqual([]);
  });

  it("a layout change keeps applying off until a sign-in through the page", async () => {
    const w = world();
    w.ops.preflight = (_, n) => (n === 0 ? { ok: false, code: "layout_changed", message: "нет кнопки" } : { ok: true, data: { kind: "ok" } });
    await w.ready();
    await w.planner.tick();
    await vi.advanceTimersByTimeAsync(3 * 3600_000);
    expect(w.calls("preflight")).toHaveLength(1);
    await w.planner.login();
    await vi.advanceTimersByTimeAsync(LOGIN_CHECK_MS);
    await w.planner.tick();
    expect(w.calls("apply")).toHaveLength(1);
  });

  it("a rejected command is a crash with a 10-minute retry, and the step flag is cleared", async () => {
    const w = world();
    w.ops.preflight = (_, n) => (n === 0 ? Promise.reject("hh_not_loaded") : { ok: true, data: { kind: "ok" } });
    await w.ready();
    await w.planner.tick();
    expect(w.activity()).toContain("[hh] skip: Сбой, повторю через 10 минут: hh_not_loaded");
    expect(w.planner.nextTime).toBe(T + RETRY_MS);
    await vi.advanceTimersByTimeAsync(RETRY_MS);
    expect(w.calls("apply")).toHaveLength(1);
  });

  it("a step already running makes another do nothing", async () => {
    const w = world();
    let release!: (v: unknown) => void;
    w.ops.preflight = () => new Promise((r) => (release = r));
    await w.ready();
    const first = w.planner.tick();
    await flush();
    await w.planner.tick();
    expect(w.calls("search")).toHaveLength(1);
    release({ ok: true, data: { kind: "ok" } });
    await first;
    expect(w.calls("apply")).toHaveLength(1);
  });
});

describe("sign-in and sign-out", () => {
  it("waits for the sign-in, then hides the window, switches on and logs the name", async () => {
    const w = world();
    w.ops.status = (_, n) => (n < 2 ? { ok: false, code: "auth_required", message: "вход" } : { ok: true, data: SIGNED_IN });
    await w.ready();
    await w.planner.login();
    expect(w.bridge.named("hh_open").map((c) => c.args)).toEqual([{ show: true, login: true }]);
    expect(w.planner.getState().waitingPerson).toBe(true);
    await vi.advanceTimersByTimeAsync(LOGIN_CHECK_MS);
    expect(w.planner.getState().waitingPerson).toBe(true);
    await vi.advanceTimersByTimeAsync(LOGIN_CHECK_MS);
    expect(w.planner.getState()).toMatchObject({ waitingPerson: false, blocked: null, account: SIGNED_IN });
    expect(w.bridge.named("hh_hide")).toHaveLength(1);
    expect(w.reports("state").at(-1)).toMatchObject({ hhAccount: "Аня", menteeOn: true });
    expect(w.activity()).toContain("[hh] ok: Вошёл на hh: Аня");
    await vi.advanceTimersByTimeAsync(LOGIN_CHECK_MS * 3);
    expect(w.calls("status")).toHaveLength(3);
  });

  it("stops waiting when the user closes the window", async () => {
    const w = world();
    w.ops.status = () => ({ ok: false, code: "auth_required", message: "вход" });
    await w.ready();
    await w.planner.login();
    w.bridge.on("hh_visible", false);
    await vi.advanceTimersByTimeAsync(LOGIN_CHECK_MS);
    expect(w.planner.getState().waitingPerson).toBe(false);
    await vi.advanceTimersByTimeAsync(LOGIN_CHECK_MS * 3);
    expect(w.calls("status")).toHaveLength(2);
  });

  it("passes a failure to open the window to the caller", async () => {
    const w = await world().ready();
    w.bridge.on("hh_open", () => Promise.reject("окно не создано"));
    await expect(w.planner.login()).rejects.toBe("окно не создано");
    expect(w.planner.getState().waitingPerson).toBe(false);
  });

  it.each([
    ["captcha", { code: "captcha" }, [{ show: true, login: false }], true],
    ["login", { code: "auth_required" }, [{ show: true, login: true }], true],
    ["broken", { code: "layout_changed" }, [{ show: true, login: false }], false],
  ])("opening the window when blocked by %s", async (_, failure, opened, waits) => {
    const w = await world().ready();
    w.planner.handleFailure({ ...failure, message: "m" });
    await w.planner.openWindow();
    expect(w.bridge.named("hh_open").map((c) => c.args)).toEqual(opened);
    expect(w.planner.getState().waitingPerson).toBe(waits);
  });

  it("signs out: forgets the account and the cache, reports and reads the plan", async () => {
    const w = world();
    w.bridge.on("hh_logout", () => Promise.reject("cookies"));
    await w.ready();
    await w.planner.tick();
    const reads = w.bridge.named("kabinet_hh").filter((c) => c.args?.body === null).length;
    await w.planner.logout();
    expect(w.planner.getState().account).toBeNull();
    expect(w.planner.cache).toEqual({ at: 0, items: [], manual: [] });
    expect(w.reports("state").at(-1)).toEqual({ action: "state", hhAccount: null, menteeOn: false, error: null });
    expect(w.bridge.named("kabinet_hh").filter((c) => c.args?.body === null).length).toBe(reads + 1);
    expect(w.activity().at(-1)).toBe("[hh] skip: Вышел из hh");
  });
});

describe("account check", () => {
  it.each([
    ["captcha", { ok: false, code: "captcha", message: "капча" }, { reason: "captcha" }, "капча (captcha)"],
    ["another code", { ok: false, code: "http_502", message: "ошибка" }, null, "ошибка (http_502)"],
  ])("%s: no account, an error and maybe a block", async (_, answer, blocked, error) => {
    const w = world();
    w.ops.status = () => answer;
    w.plan = plan({ enabled: false, resumeHash: "" });
    await w.ready();
    await expect(w.planner.checkAccount()).resolves.toBeNull();
    expect(w.planner.getState()).toMatchObject({ blocked, error });
  });

  it("a rejected check puts the failure text into the error", async () => {
    const w = world();
    w.plan = plan({ enabled: false, resumeHash: "" });
    await w.ready();
    w.ops.status = () => Promise.reject("hh_not_loaded");
    await expect(w.planner.checkAccount()).resolves.toBeNull();
    expect(w.planner.getState().error).toBe("hh_not_loaded");
  });

  it("a failed plan read shows its text", async () => {
    const w = await world().ready();
    w.bridge.on("kabinet_hh", () => Promise.reject("Кабинет сейчас недоступен."));
    await expect(w.planner.refreshPlan()).resolves.toBeNull();
    expect(w.planner.getState().error).toBe("Кабинет сейчас недоступен.");
  });
});
