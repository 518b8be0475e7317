import "../e2e/fake-ipc.js";
import type { FakeIpcConfig, FakeIpcControl } from "../e2e/fake-ipc";
import { loadPermissions } from "./permissions";

/** Installs the fake page object with the real per-window permission table. */
export function installFakeIpc(config: FakeIpcConfig = {}): FakeIpcControl {
  return globalThis.__installFakeVantorelIpc({ permissions: loadPermissions(), ...config });
}

/** Back to a plain browser page (no page object). */
export function removeFakeIpc(): void {
  delete window.__VANTOREL_IPC__;
  delete window.__fakeIpc;
}
