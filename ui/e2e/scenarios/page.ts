/** The test page of the bridge scenarios: every window of the application loads it. */
import { RUNS } from "./runs";

export interface BridgeScenarios {
  names: string[];
  run(name: string): Promise<unknown>;
}

declare global {
  interface Window {
    __bridgeScenarios?: BridgeScenarios;
  }
}

window.__bridgeScenarios = {
  names: Object.keys(RUNS),
  run(name) {
    const run = (RUNS as Record<string, () => Promise<unknown>>)[name];
    return run ? run() : Promise.reject(`no scenario named ${name}`);
  },
};
document.getElementById("root")!.textContent = "Сценарии моста";
