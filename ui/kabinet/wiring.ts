/** The cabinet link and the planner over the real bridge, page timers and random source. */
import { invoke, isInShell } from "../bridge/ipc";
import { KabinetLinkController, type KabinetBridge } from "./link";
import { AutoApplyPlanner } from "./planner";

const bridge: KabinetBridge = {
  invoke: <T>(cmd: string, args?: Record<string, unknown>) => (args === undefined ? invoke<T>(cmd) : invoke<T>(cmd, args)),
};

const timers = {
  setTimeout: (fn: () => void, ms: number) => window.setTimeout(fn, ms),
  clearTimeout: (h: unknown) => window.clearTimeout(h as number),
  setInterval: (fn: () => void, ms: number) => window.setInterval(fn, ms),
  clearInterval: (h: unknown) => window.clearInterval(h as number),
};

const clock = { now: () => Date.now() };

export function createKabinetLink(): KabinetLinkController {
  return new KabinetLinkController({ bridge, clock, timers, inShell: isInShell });
}

export function createAutoApplyPlanner(): AutoApplyPlanner {
  return new AutoApplyPlanner({ bridge, clock, timers, random: Math.random, inShell: isInShell });
}
