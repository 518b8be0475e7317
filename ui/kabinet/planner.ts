/**
 * The job-site auto-apply planner. It acts on the user's own account, so it never does more than
 * the cabinet's plan allows and holds back whenever the plan is unclear. No framework: the
 * bridge, clock, timers and random source come in; `tick` is one step, the timers only call it.
 */
import { errorText } from "../kit/errors";
import type { Clock, TimerHandle, Timers } from "../session/ports";
import type { HhCallResult, HhOp } from "../bridge/types";
import type { KabinetBridge } from "./link";
import { checkQuota, isExcluded, malformedPlanText, nextPause, outcomeOf, vacancyCard } from "./plan";
import { HH_ACTIVITY, HH_TEXT } from "./texts";
import type {
  AutoApplyPlan,
  BlockReason,
  ClaimReply,
  HhAccount,
  HhApplyData,
  HhPreflightData,
  HhSearchData,
  HhSearchItem,
  HhVacancyData,
} from "./types";

export const PLAN_REFRESH_MS = 300_000;
export const TICK_MS = 30_000;
export const LOGIN_CHECK_MS = 3_000;
export const CACHE_MS = 1_800_000;
export const CANDIDATES_PER_STEP = 6;
export const APPLY_TIMEOUT_MS = 60_000;
export const RETRY_MS = 600_000;
export const NOTHING_NEW_MS = 3_600_000;
export const LIMIT_MS = 28_800_000;
export const QUOTA_SLACK_MS = 60_000;
export const SEARCH_PAGES = 2;
export const SEARCH_ENOUGH = 20;

export interface PlannerDeps {
  bridge: KabinetBridge;
  clock: Clock;
  timers: Timers;
  /** Uniform in [0, 1). */
  random(): number;
  inShell(): boolean;
}

export interface PlannerState {
  account: HhAccount | null;
  blocked: { reason: BlockReason } | null;
  waitingPerson: boolean;
  error: string | null;
}

type Tone = "ok" | "skip" | "error";

const SIGNED_OUT: HhAccount = { loggedIn: false, userType: "", name: "", resumes: [], host: "" };

interface SearchCache {
  at: number;
  items: HhSearchItem[];
  manual: HhSearchItem[];
}

const EMPTY_CACHE = (): SearchCache => ({ at: 0, items: [], manual: [] });

export class AutoApplyPlanner {
  private state: PlannerState = { account: null, blocked: null, waitingPerson: false, error: null };
  private readonly listeners = new Set<() => void>();
  private readonly deps: PlannerDeps;

  plan: AutoApplyPlan | null = null;
  /** No application step before this time (ms). */
  nextTime = 0;
  private ticking = false;
  cache: SearchCache = EMPTY_CACHE();
  readonly handled = new Set<string>();
  private resumeCache: { hash: string; text: string } | null = null;
  private loginTimer: TimerHandle | null = null;
  private planTimer: TimerHandle | null = null;
  private tickTimer: TimerHandle | null = null;

  constructor(deps: PlannerDeps) {
    this.deps = deps;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getState = (): PlannerState => this.state;

  private set(patch: Partial<PlannerState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l();
  }

  private now(): number {
    return this.deps.clock.now();
  }

  private invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
    return args === undefined ? this.deps.bridge.invoke<T>(cmd) : this.deps.bridge.invoke<T>(cmd, args);
  }

  private log(message: string): void {
    this.invoke("log_event", { message }).catch(() => {});
  }

  private activity(tone: Tone, text: string): void {
    this.log(`[hh] ${tone}: ${text}`);
  }

  private call<T>(op: HhOp, args: Record<string, unknown> = {}, timeoutMs: number | null = null): Promise<HhCallResult<T>> {
    return this.invoke<HhCallResult<T>>("hh_call", { op, args, timeoutMs });
  }

  /** A report to the cabinet; a failure is logged and otherwise ignored. */
  private async report<T = unknown>(body: Record<string, unknown>): Promise<T | null> {
    try {
      return await this.invoke<T>("kabinet_hh", { body });
    } catch (error) {
      this.log(HH_ACTIVITY.reportFailed(String(body.action), errorText(error)));
      return null;
    }
  }

  // ---- lifetime -----------------------------------------------------------------------------------

  /** Runs while the cabinet is connected; a disconnection stops the timers and keeps the rest. */
  setConnected(connected: boolean): void {
    if (!this.deps.inShell()) return;
    if (connected && this.planTimer === null) {
      this.planTimer = this.deps.timers.setInterval(() => void this.refreshPlan(), PLAN_REFRESH_MS);
      this.tickTimer = this.deps.timers.setInterval(() => {
        if (this.now() >= this.nextTime) void this.tick();
      }, TICK_MS);
      void this.startUp();
    } else if (!connected) {
      this.stopTimers();
    }
  }

  private stopTimers(): void {
    if (this.planTimer !== null) this.deps.timers.clearInterval(this.planTimer);
    if (this.tickTimer !== null) this.deps.timers.clearInterval(this.tickTimer);
    this.planTimer = null;
    this.tickTimer = null;
  }

  dispose(): void {
    this.stopTimers();
    this.stopLoginCheck();
  }

  private connected(): boolean {
    return this.planTimer !== null;
  }

  private async startUp(): Promise<void> {
    const plan = await this.refreshPlan();
    if (!plan || !(plan.enabled || plan.resumeHash)) return;
    const account = await this.checkAccount();
    if (account) await this.reportAccount(account, false);
  }

  // ---- plan and account ----------------------------------------------------------------------------

  refreshPlan = async (): Promise<AutoApplyPlan | null> => {
    if (!this.deps.inShell() || !this.connected()) return null;
    try {
      const plan = await this.invoke<AutoApplyPlan>("kabinet_hh", { body: null });
      this.plan = plan;
      this.set({ error: malformedPlanText(plan) });
      return plan;
    } catch (error) {
      this.set({ error: errorText(error) });
      return null;
    }
  };

  checkAccount = async (): Promise<HhAccount | null> => {
    let result: HhCallResult<HhAccount>;
    try {
      result = await this.call<HhAccount>("status");
    } catch (error) {
      this.set({ error: errorText(error) });
      return null;
    }
    if (result.ok) {
      this.set({ account: result.data });
      return result.data;
    }
    if (result.code === "auth_required") {
      this.set({ account: SIGNED_OUT });
      return SIGNED_OUT;
    }
    const patch: Partial<PlannerState> = { error: HH_TEXT.failure(result.message, result.code) };
    if (result.code === "captcha" || result.code === "forbidden") patch.blocked = { reason: "captcha" };
    this.set(patch);
    return null;
  };

  reportAccount = async (account: HhAccount, switchOn: boolean): Promise<void> => {
    const resumes = (account.resumes ?? []).map(({ hash, title }) => ({ hash, title }));
    const body: Record<string, unknown> = {
      action: "state",
      hhAccount: account.loggedIn ? account.name || HH_TEXT.accountFallback : null,
      error: null,
      resumes,
    };
    const wanted = this.plan?.resumeHash;
    if (resumes.length > 0 && !resumes.some((r) => r.hash === wanted)) {
      body.resumeHash = resumes[0].hash;
      body.resumeTitle = resumes[0].title;
    }
    if (!account.loggedIn) body.menteeOn = false;
    else if (switchOn) body.menteeOn = true;
    await this.report(body);
    await this.refreshPlan();
  };

  // ---- the step -------------------------------------------------------------------------------------

  /** One planner step: at most one application. A step already running makes this a no-op. */
  tick = async (): Promise<void> => {
    if (this.ticking) return;
    this.ticking = true;
    try {
      await this.step();
    } catch (error) {
      this.activity("skip", HH_ACTIVITY.crash(errorText(error)));
      this.nextTime = this.now() + RETRY_MS;
    } finally {
      this.ticking = false;
    }
  };

  private async step(): Promise<void> {
    if (this.state.blocked?.reason === "limit" && this.now() >= this.nextTime) this.set({ blocked: null });
    const plan = await this.refreshPlan();
    if (!plan || plan.enabled !== true || plan.menteeOn !== true || !plan.resumeHash) return;
    if (this.state.account?.loggedIn !== true || this.state.blocked) return;

    const checked = checkQuota(plan);
    if (!checked.ok) {
      // Nothing is applied on a plan the pace cannot be computed from; the cabinet hears why.
      const text = HH_TEXT.planMalformed(checked.fields);
      this.activity("error", text);
      void this.report({ action: "state", error: text });
      this.nextTime = this.now() + RETRY_MS;
      return;
    }
    const { quota } = checked;
    if (!quota.inHours || quota.hourLeft <= 0 || quota.dayLeft <= 0 || quota.nextAt - this.now() > QUOTA_SLACK_MS) {
      this.nextTime = quota.nextAt;
      return;
    }

    if (this.now() - this.cache.at > CACHE_MS || this.cache.items.length === 0) {
      const found = await this.searchCandidates(plan, SEARCH_PAGES);
      if (!found) return;
      this.cache = { at: this.now(), items: found.apply, manual: found.manual };
    }

    const aside = this.cache.manual.shift();
    if (aside) {
      this.handled.add(aside.id);
      const data = await this.fetchVacancy(aside.id);
      await this.report({ action: "skip", status: "test_required", vacancy: vacancyCard(aside, data), error: HH_TEXT.testSkip });
    }

    const seen = new Set(Array.isArray(plan.seen) ? plan.seen : []);
    for (let looked = 0; looked < CANDIDATES_PER_STEP; looked += 1) {
      const item = this.cache.items.shift();
      if (!item) {
        this.activity("skip", HH_ACTIVITY.nothingNew);
        this.nextTime = this.now() + NOTHING_NEW_MS;
        this.cache.at = 0;
        return;
      }
      if (seen.has(item.id) || this.handled.has(item.id)) continue;
      this.handled.add(item.id);
      if ((await this.candidate(plan, item, quota.perHour)) === "done") return;
    }
  }

  /** One candidate: "next" to look at the following one, "done" when the step ends. */
  private async candidate(plan: AutoApplyPlan, item: HhSearchItem, perHour: number): Promise<"next" | "done"> {
    const pre = await this.call<HhPreflightData>("preflight", { id: item.id, resumeHash: plan.resumeHash });
    if (!pre.ok) {
      this.handleFailure(pre);
      return "done";
    }
    const kind = pre.data?.kind;
    if (kind !== "ok") {
      if (kind === "limit") {
        this.set({ blocked: { reason: "limit" } });
        this.activity("skip", HH_ACTIVITY.limit);
        this.nextTime = this.now() + LIMIT_MS;
        return "done";
      }
      const outcome = outcomeOf(kind)!;
      const data = outcome.status === "already" ? null : await this.fetchVacancy(item.id);
      await this.report({
        action: "skip",
        status: outcome.status,
        vacancy: vacancyCard(item, data, pre.data),
        error: pre.data?.error ?? null,
      });
      this.activity("skip", HH_ACTIVITY.skipped(item.title, item.company, outcome.text));
      return "next";
    }

    const data = await this.fetchVacancy(item.id);
    if (data?.closed) return "next";
    const resumeText = await this.resumeText(plan.resumeHash);

    let claim: ClaimReply | null;
    try {
      claim = await this.invoke<ClaimReply>("kabinet_hh", {
        body: { action: "claim", vacancy: vacancyCard(item, data, pre.data), resumeText },
      });
    } catch (error) {
      this.log(HH_ACTIVITY.reportFailed("claim", errorText(error)));
      throw error;
    }
    if (!claim?.ok) {
      if (claim?.reason === "duplicate") return "next";
      if (claim?.reason === "letter_failed") {
        this.activity("skip", HH_ACTIVITY.skipped(item.title, item.company, claim.message ?? ""));
        return "next";
      }
      const until = typeof claim?.nextAt === "string" ? Date.parse(claim.nextAt) : NaN;
      if (Number.isFinite(until)) this.nextTime = until;
      return "done";
    }

    const applied = await this.call<HhApplyData>(
      "apply",
      { id: item.id, resumeHash: plan.resumeHash, letter: claim.letter ?? "" },
      APPLY_TIMEOUT_MS,
    );
    if (!applied.ok) {
      await this.report({ action: "report", id: claim.id, status: "error", error: HH_TEXT.failure(applied.message, applied.code) });
      this.handleFailure(applied);
      return "done";
    }
    const answer = applied.data ?? { kind: "" };
    const status = outcomeOf(answer.kind)?.status ?? "error";
    const error = status === "sent" ? null : answer.error || answer.preview || HH_TEXT.applyFallback(answer.kind, answer.status);
    await this.report({ action: "report", id: claim.id, status, error });
    if (status === "sent") this.activity("ok", HH_ACTIVITY.sent(item.title, item.company));
    else this.activity("error", HH_ACTIVITY.notSent(item.title, item.company));
    if (answer.kind === "limit") {
      this.set({ blocked: { reason: "limit" } });
      this.nextTime = this.now() + LIMIT_MS;
    } else {
      this.nextTime = this.now() + nextPause(perHour, this.deps.random());
    }
    void this.refreshPlan();
    return "done";
  }

  private async fetchVacancy(id: string): Promise<HhVacancyData | null> {
    const result = await this.call<HhVacancyData>("vacancy", { id });
    return result.ok ? result.data : null;
  }

  private async resumeText(hash: string): Promise<string> {
    if (this.resumeCache?.hash !== hash) {
      const result = await this.call<{ text: string }>("resume", { hash });
      this.resumeCache = { hash, text: result.ok && typeof result.data?.text === "string" ? result.data.text : "" };
    }
    return this.resumeCache.text;
  }

  /** Up to `pages` result pages; null when the site failed. */
  searchCandidates = async (
    plan: AutoApplyPlan,
    pages: number,
  ): Promise<{ apply: HhSearchItem[]; manual: HhSearchItem[] } | null> => {
    const seen = new Set(Array.isArray(plan.seen) ? plan.seen : []);
    const apply: HhSearchItem[] = [];
    const manual: HhSearchItem[] = [];
    for (let page = 0; page < pages; page += 1) {
      const result = await this.call<HhSearchData>("search", { ...(plan.search ?? {}), page });
      if (!result.ok) {
        this.handleFailure(result);
        return null;
      }
      const items = Array.isArray(result.data?.items) ? result.data.items : [];
      for (const item of items) {
        if (!item?.id || seen.has(item.id) || this.handled.has(item.id) || item.responded || isExcluded(item, plan.search)) continue;
        (item.hasTest ? manual : apply).push(item);
      }
      if (page === 0) {
        void this.report({
          action: "state",
          lastFound: { total: result.data?.total ?? 0, titles: items.slice(0, 5).map((i) => `${i.title} — ${i.company}`) },
        });
      }
      const responded = items.filter((i) => i?.responded && seen.has(i.id)).map((i) => i.id);
      if (responded.length > 0) void this.report({ action: "responded", vacancyIds: responded });
      if (page >= (result.data?.pages ?? 0) || apply.length >= SEARCH_ENOUGH) break;
    }
    return { apply, manual };
  };

  /** What a failed agent answer means for the planner; the report goes without waiting. */
  handleFailure(result: { code: string; message: string }): void {
    const { code, message } = result;
    if (code === "auth_required") {
      this.set({ account: { ...(this.state.account ?? SIGNED_OUT), loggedIn: false }, blocked: { reason: "login" } });
      void this.report({ action: "state", error: HH_TEXT.loginExpired, hhAccount: null });
    } else if (code === "captcha" || code === "forbidden") {
      this.set({ blocked: { reason: "captcha" } });
      void this.report({ action: "state", error: HH_TEXT.captcha });
    } else if (code === "layout_changed") {
      this.set({ blocked: { reason: "broken" } });
      void this.report({ action: "state", error: HH_TEXT.layoutChanged(message) });
    } else {
      this.nextTime = this.now() + RETRY_MS;
    }
    this.activity("error", HH_TEXT.failure(message, code));
  }

  // ---- sign-in and sign-out --------------------------------------------------------------------------

  login = async (): Promise<void> => {
    this.set({ blocked: null });
    await this.waitForSignIn(true);
  };

  openWindow = async (): Promise<void> => {
    const reason = this.state.blocked?.reason;
    if (reason === "captcha" || reason === "login") await this.waitForSignIn(reason === "login");
    else await this.invoke("hh_open", { show: true, login: false });
  };

  logout = async (): Promise<void> => {
    await this.invoke("hh_logout").catch(() => {});
    this.set({ account: null });
    this.cache = EMPTY_CACHE();
    await this.report({ action: "state", hhAccount: null, menteeOn: false, error: null });
    await this.refreshPlan();
    this.activity("skip", HH_ACTIVITY.signedOut);
  };

  private async waitForSignIn(loginPage: boolean): Promise<void> {
    await this.invoke("hh_open", { show: true, login: loginPage });
    this.set({ waitingPerson: true });
    if (this.loginTimer !== null) return;
    this.loginTimer = this.deps.timers.setInterval(() => void this.signInPass(), LOGIN_CHECK_MS);
  }

  private async signInPass(): Promise<void> {
    const visible = await this.invoke<boolean>("hh_visible").catch(() => false);
    const account = await this.checkAccount();
    if (this.loginTimer === null) return;
    if (account?.loggedIn) {
      this.stopLoginCheck();
      this.set({ blocked: null });
      await this.invoke("hh_hide").catch(() => {});
      await this.reportAccount(account, true);
      this.activity("ok", HH_ACTIVITY.signedIn(account.name));
    } else if (!visible) {
      this.stopLoginCheck();
    }
  }

  private stopLoginCheck(): void {
    if (this.loginTimer !== null) this.deps.timers.clearInterval(this.loginTimer);
    this.loginTimer = null;
    if (this.state.waitingPerson) this.set({ waitingPerson: false });
  }
}
