/** A scripted bridge for the cabinet and job-site tests: answers by command, every call logged. */
import type { KabinetBridge } from "./link";

export type Script = (args: Record<string, unknown> | undefined, call: number) => unknown;

export interface Call {
  cmd: string;
  args?: Record<string, unknown>;
}

/** A rejection carrying the native error string. */
export function rejectWith(text: string): Script {
  return () => Promise.reject(text);
}

export class FakeBridge implements KabinetBridge {
  readonly calls: Call[] = [];
  private readonly scripts = new Map<string, Script>();

  constructor(scripts: Record<string, Script | unknown> = {}) {
    for (const [cmd, s] of Object.entries(scripts)) this.on(cmd, s);
  }

  /** A function answers per call; anything else is the answer every time. */
  on(cmd: string, script: Script | unknown): this {
    this.scripts.set(cmd, typeof script === "function" ? (script as Script) : () => script);
    return this;
  }

  /** Answers in turn; the last one repeats. */
  sequence(cmd: string, answers: (Script | unknown)[]): this {
    return this.on(cmd, (args: Record<string, unknown> | undefined, n: number) => {
      const a = answers[Math.min(n, answers.length - 1)];
      return typeof a === "function" ? (a as Script)(args, n) : a;
    });
  }

  async invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
    const n = this.calls.filter((c) => c.cmd === cmd).length;
    this.calls.push(args === undefined ? { cmd } : { cmd, args });
    const script = this.scripts.get(cmd);
    return (script ? await script(args, n) : null) as T;
  }

  named(cmd: string): Call[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  logLines(): string[] {
    return this.named("log_event").map((c) => String(c.args?.message));
  }
}

/** The real page timers, which Vitest's fake timers replace in tests. */
export const pageTimers = {
  setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms),
  clearTimeout: (h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>),
  setInterval: (fn: () => void, ms: number) => setInterval(fn, ms),
  clearInterval: (h: unknown) => clearInterval(h as ReturnType<typeof setInterval>),
};
