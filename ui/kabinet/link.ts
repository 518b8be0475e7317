/**
 * The page side of the cabinet link: pairing status and account, the interview-start prompt, the
 * binding of a new session to a scheduled interview, and the uploads of finished sessions. No
 * framework: the bridge, clock and timers come in, so that tests drive it on fakes.
 */
import { errorText } from "../kit/errors";
import type { Clock, KabinetLink, TimerHandle, Timers } from "../session/ports";
import type { SessionRecord } from "../session/records";
import { buildKabinetContext, findPromptStage, findSessionStage, promptTitle } from "./stages";
import { KABINET_LOG, KABINET_TEXT, KABINET_TRANSIENT } from "./texts";
import type { KabinetAccount } from "./types";
import { toKabinetUpload, waitsForUpload } from "./upload";

export const REFRESH_MS = 300_000;
export const PROMPT_CHECK_MS = 30_000;

export interface KabinetBridge {
  /** A native command by name; a failure rejects with the native error string. */
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
}

export interface KabinetLinkDeps {
  bridge: KabinetBridge;
  clock: Clock;
  timers: Timers;
  inShell(): boolean;
}

export interface KabinetState {
  connected: boolean;
  menteeName: string;
  me: KabinetAccount | null;
  error: string | null;
  busy: boolean;
}

export type UploadOutcome =
  | { kind: "sent"; attached: boolean }
  /** Not sent: not paired, a draft, or already uploaded while the page lives. */
  | { kind: "skipped" }
  /** The cabinet refused this record; `final` when it never will take it. */
  | { kind: "refused"; reason: string; final: boolean }
  /** The connection or the pairing failed: nothing after it has a chance either. */
  | { kind: "failed"; error: string };

/** How a failed upload counts: the record's own fault, for good or for now, or the link's. */
export function uploadFailureKind(text: string): "final" | "refused" | "transient" {
  if (text === KABINET_TEXT.tooLarge) return "final";
  if ((KABINET_TRANSIENT as readonly string[]).includes(text)) return "transient";
  // The native text carries no HTTP status, so a refusal may still be the server's bad moment:
  // the record is marked, the queue goes on, and later runs try it again.
  return "refused";
}

interface KabinetStatusReply {
  connected?: unknown;
  menteeName?: unknown;
}

export class KabinetLinkController implements KabinetLink {
  private state: KabinetState = { connected: false, menteeName: "", me: null, error: null, busy: false };
  private readonly listeners = new Set<() => void>();
  private readonly deps: KabinetLinkDeps;
  /** The account and the flag without waiting for a render. */
  meRef: KabinetAccount | null = null;
  connectedRef = false;
  /** Stage ids offered once while the page lives; never cleared. */
  readonly prompted = new Set<string>();
  private queueRunning = false;
  private readonly inFlight = new Map<string, Promise<UploadOutcome>>();
  private readonly uploaded = new Set<string>();
  private refreshTimer: TimerHandle | null = null;
  private promptTimer: TimerHandle | null = null;
  private started = false;
  private sessionIdle: () => boolean = () => true;

  constructor(deps: KabinetLinkDeps) {
    this.deps = deps;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getState = (): KabinetState => this.state;

  private set(patch: Partial<KabinetState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l();
  }

  private invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
    return args === undefined ? this.deps.bridge.invoke<T>(cmd) : this.deps.bridge.invoke<T>(cmd, args);
  }

  private log(message: string): void {
    this.invoke("log_event", { message }).catch(() => {});
  }

  // ---- lifetime ----------------------------------------------------------------------------------

  /** Refresh now and every 5 minutes; the prompt check runs while an account is known. */
  start(sessionIdle: () => boolean): void {
    if (this.started) return;
    this.started = true;
    this.sessionIdle = sessionIdle;
    void this.refresh();
    this.refreshTimer = this.deps.timers.setInterval(() => void this.refresh(), REFRESH_MS);
  }

  stop(): void {
    this.started = false;
    if (this.refreshTimer !== null) this.deps.timers.clearInterval(this.refreshTimer);
    this.refreshTimer = null;
    this.stopPromptCheck();
  }

  private stopPromptCheck(): void {
    if (this.promptTimer !== null) this.deps.timers.clearInterval(this.promptTimer);
    this.promptTimer = null;
  }

  /** Each new account replaces the check: one at once, then every 30 seconds. */
  private restartPromptCheck(): void {
    this.stopPromptCheck();
    if (!this.started || !this.meRef) return;
    this.checkPrompt();
    this.promptTimer = this.deps.timers.setInterval(() => this.checkPrompt(), PROMPT_CHECK_MS);
  }

  // ---- status and account --------------------------------------------------------------------------

  private applyStatus(reply: KabinetStatusReply | null): void {
    const connected = reply?.connected === true;
    this.connectedRef = connected;
    const patch: Partial<KabinetState> = {
      connected,
      menteeName: typeof reply?.menteeName === "string" ? reply.menteeName : "",
    };
    if (!connected) {
      this.meRef = null;
      patch.me = null;
      this.stopPromptCheck();
    }
    this.set(patch);
  }

  private async readStatus(): Promise<KabinetStatusReply | null> {
    try {
      return await this.invoke<KabinetStatusReply>("kabinet_status");
    } catch {
      return null;
    }
  }

  refresh = async (): Promise<void> => {
    if (!this.deps.inShell()) return;
    this.applyStatus(await this.readStatus());
    if (!this.connectedRef) return;
    let account: KabinetAccount;
    try {
      account = await this.invoke<KabinetAccount>("kabinet_me");
    } catch (error) {
      this.set({ error: errorText(error) });
      // After an expired pairing the native side has forgotten the token: fall back to unconnected.
      const again = await this.readStatus();
      if (again) this.applyStatus(again);
      return;
    }
    this.meRef = account;
    const patch: Partial<KabinetState> = { me: account, error: null };
    if (typeof account?.menteeName === "string" && account.menteeName) patch.menteeName = account.menteeName;
    this.set(patch);
    this.restartPromptCheck();
    void this.runQueue();
  };

  pair = async (code: string): Promise<void> => {
    this.set({ busy: true });
    try {
      await this.invoke("kabinet_pair", { code });
      this.set({ error: null });
      await this.refresh();
    } finally {
      this.set({ busy: false });
    }
  };

  unpair = async (): Promise<void> => {
    try {
      await this.invoke("kabinet_unpair");
    } catch {
      // The status read below tells what holds.
    }
    await this.refresh();
  };

  // ---- the session's side ---------------------------------------------------------------------------

  connected = (): boolean => this.connectedRef;

  bindSession = (requested: string | null, now: number): { stageId: string | null; context: string } => {
    const stage = findSessionStage(this.meRef, now, requested);
    return { stageId: stage?.stageId ?? null, context: buildKabinetContext(this.meRef, stage) };
  };

  /** Offers the first stage in its prompt window, marked before it shows; never while a session runs. */
  checkPrompt = (): void => {
    if (!this.sessionIdle()) return;
    const stage = findPromptStage(this.meRef, this.deps.clock.now(), this.prompted);
    if (!stage) return;
    this.prompted.add(stage.stageId);
    this.invoke("kabinet_prompt_show", {
      title: promptTitle(stage),
      subtitle: stage.role ?? "",
      stageId: stage.stageId,
    }).catch((error) => this.log(KABINET_LOG.promptFailed(errorText(error))));
  };

  // ---- uploads -----------------------------------------------------------------------------------------

  upload = async (record: SessionRecord): Promise<{ attached: boolean } | null> => {
    try {
      const outcome = await this.uploadRecord(record);
      return outcome.kind === "sent" ? { attached: outcome.attached } : null;
    } catch {
      return null;
    }
  };

  /**
   * One upload per record id at a time: the end-of-session upload and a queue run that meet on
   * the same record share the one request.
   */
  uploadRecord(record: SessionRecord): Promise<UploadOutcome> {
    if (!this.connectedRef || record.draft === true || this.uploaded.has(record.id)) {
      return Promise.resolve({ kind: "skipped" });
    }
    const running = this.inFlight.get(record.id);
    if (running) return running;
    const sending = this.send(record).finally(() => this.inFlight.delete(record.id));
    this.inFlight.set(record.id, sending);
    return sending;
  }

  private async send(record: SessionRecord): Promise<UploadOutcome> {
    let reply: { attached?: unknown } | null;
    try {
      reply = await this.invoke<{ attached?: unknown } | null>("kabinet_upload", { session: toKabinetUpload(record) });
    } catch (error) {
      return this.uploadFailed(record, errorText(error));
    }
    const attached = reply?.attached === true;
    const { kabinetRefused: _, ...rest } = record;
    const done: SessionRecord = {
      ...rest,
      kabinetPending: false,
      kabinetUploadedAt: this.deps.clock.now(),
      kabinetAttached: attached,
    };
    try {
      await this.invoke("session_save", { record: done });
    } catch (error) {
      // Sent but not recorded: the record still waits and goes again at a later run.
      return this.linkFailed(record, errorText(error));
    }
    this.uploaded.add(record.id);
    return { kind: "sent", attached };
  }

  private async uploadFailed(record: SessionRecord, text: string): Promise<UploadOutcome> {
    const kind = uploadFailureKind(text);
    if (kind !== "transient") {
      const final = kind === "final";
      this.log(final ? KABINET_LOG.uploadRefused(record.id, text) : KABINET_LOG.uploadFailed(record.id, text));
      const marked: SessionRecord = { ...record, kabinetRefused: text };
      if (final) marked.kabinetPending = false;
      // The mark is for the history page; losing it leaves the record waiting, which is safe.
      await this.invoke("session_save", { record: marked }).catch(() => {});
      const status = await this.readStatus();
      if (status) this.applyStatus(status);
      if (this.connectedRef) return { kind: "refused", reason: text, final };
      return { kind: "failed", error: text };
    }
    return this.linkFailed(record, text);
  }

  private async linkFailed(record: SessionRecord, text: string): Promise<UploadOutcome> {
    this.log(KABINET_LOG.uploadFailed(record.id, text));
    const status = await this.readStatus();
    if (status) this.applyStatus(status);
    return { kind: "failed", error: text };
  }

  /** Newest first, one at a time; a refused record is passed, a failed connection ends the run. */
  runQueue = async (): Promise<void> => {
    if (this.queueRunning || !this.connectedRef) return;
    this.queueRunning = true;
    try {
      let records: SessionRecord[] = [];
      try {
        const listed = await this.invoke<SessionRecord[]>("session_list");
        if (Array.isArray(listed)) records = listed;
      } catch {
        // Nothing listed, nothing to send.
      }
      for (const record of records.filter(waitsForUpload)) {
        if (!this.connectedRef) break;
        const outcome = await this.uploadRecord(record);
        if (outcome.kind === "failed") break;
      }
    } finally {
      this.queueRunning = false;
    }
  };
}
