/**
 * Decides when automatic hints are asked for: it waits for the other side to finish speaking
 * and for its pending transcription, judges the new lines, keeps question-triggered hints
 * apart, and never starts a request while one runs. Everything it needs comes in `deps`, so
 * the session engine wires the real clock, timers and transcript and tests wire fakes.
 */
import type { TranscriptEntry } from "../session/records";
import { questionCandidates } from "./questions";

/** From a new line of the other side to the check, and between checks while it speaks. */
export const SETTLE_MS = 900;
/** Longest wait for the other side to stop speaking, since its last line. */
export const SPEAKING_CAP_MS = 10_000;
/** How long a transcription is waited for after the other side stopped speaking. */
export const PENDING_TEXT_MS = 3_000;
/** Least gap between two question-triggered hints. */
export const QUESTION_GAP_MS = 3_000;

export interface HintSchedulerDeps {
  /** Wall clock in milliseconds. */
  now(): number;
  setTimer(callback: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  /** The current transcript. */
  lines(): readonly TranscriptEntry[];
  /** Automatic hints are on and the session's automatic hints are within their budget. */
  enabled(): boolean;
  /** A hint request (manual or automatic) is in flight. */
  generating(): boolean;
  enoughContext(transcript: readonly TranscriptEntry[]): boolean;
  /** The new-talk rule over this transcript. */
  accumulationDue(transcript: readonly TranscriptEntry[]): boolean;
  /** Whether the candidate lines put a question to the user. */
  detect(candidates: string[]): Promise<boolean>;
  /** Starts an automatic hint request. */
  suggest(): void;
}

export class HintScheduler {
  timer: unknown = null;
  speaking = false;
  textPendingSince: number | null = null;
  lastLineAt = 0;
  lastQuestionAt = Number.NEGATIVE_INFINITY;
  covered = 0;
  recheck = false;
  epoch = 0;

  constructor(private readonly deps: HintSchedulerDeps) {}

  /** A final line of the other side was appended. */
  line(): void {
    this.lastLineAt = this.deps.now();
    this.textPendingSince = null;
    this.schedule(SETTLE_MS);
  }

  /** The other side started or stopped speaking. */
  activity(speaking: boolean): void {
    this.speaking = speaking;
    if (!speaking) this.textPendingSince = this.deps.now();
  }

  /** A hint request of the current session has ended. */
  idle(): void {
    if (!this.recheck) return;
    this.recheck = false;
    this.schedule(0);
  }

  /** A session starts (or failed to): forget everything; a running detection is dropped. */
  reset(): void {
    this.cancel();
    this.speaking = false;
    this.textPendingSince = null;
    this.lastLineAt = 0;
    this.lastQuestionAt = Number.NEGATIVE_INFINITY;
    this.covered = 0;
    this.recheck = false;
    this.epoch += 1;
  }

  schedule(delay: number): void {
    this.cancel();
    const handle = this.deps.setTimer(() => {
      if (this.timer === handle) this.timer = null;
      void this.check();
    }, Math.max(0, delay));
    this.timer = handle;
  }

  async check(): Promise<void> {
    const { deps } = this;
    if (!deps.enabled()) return;
    let now = deps.now();
    if (this.speaking && now - this.lastLineAt < SPEAKING_CAP_MS) {
      this.schedule(SETTLE_MS);
      return;
    }
    if (this.textPendingSince !== null && now - this.textPendingSince < PENDING_TEXT_MS) {
      this.schedule(PENDING_TEXT_MS - (now - this.textPendingSince));
      return;
    }
    if (deps.generating()) {
      this.recheck = true;
      return;
    }
    const transcript = deps.lines();
    const due = deps.accumulationDue(transcript);
    const candidates = questionCandidates(transcript, this.covered);
    if (!deps.enoughContext(transcript) || candidates.length === 0) {
      if (due) deps.suggest();
      return;
    }
    if (now - this.lastQuestionAt < QUESTION_GAP_MS) {
      this.schedule(QUESTION_GAP_MS - (now - this.lastQuestionAt));
      return;
    }
    const epoch = this.epoch;
    const length = transcript.length;
    let question: boolean;
    try {
      question = await deps.detect(candidates);
    } catch {
      question = false;
    }
    if (epoch !== this.epoch || !deps.enabled()) return;
    if (!question) {
      if (due) deps.suggest();
      return;
    }
    if (deps.generating()) {
      this.recheck = true;
      return;
    }
    now = deps.now();
    this.covered = Math.max(this.covered, length);
    this.lastQuestionAt = now;
    deps.suggest();
  }

  private cancel(): void {
    if (this.timer !== null) this.deps.clearTimer(this.timer);
    this.timer = null;
  }
}
