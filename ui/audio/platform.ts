/** The page-wide cache of `platform_info`, asked once per page load and shared by every caller. */
import { platformApi } from "../bridge/commands";
import { isInShell } from "../bridge/ipc";
import type { PlatformInfo } from "../bridge/types";

let cached: PlatformInfo | null = null;
let pending: Promise<PlatformInfo | null> | null = null;

/** The cached information at once; inside the shell otherwise the one shared request. */
export function getPlatformInfo(): Promise<PlatformInfo | null> {
  if (cached) return Promise.resolve(cached);
  if (!isInShell()) return Promise.resolve(null);
  if (!pending) {
    pending = platformApi.info().then(
      (info) => {
        cached = info ?? null;
        return cached;
      },
      () => null,
    );
  }
  return pending;
}

export function peekPlatformInfo(): PlatformInfo | null {
  return cached;
}

export function isMacOs(info: PlatformInfo | null | undefined): boolean {
  return info?.os === "macos";
}

/** The cached screen-recording permission, or null when nothing says. */
export function screenRecordingGranted(): boolean | null {
  const granted = cached?.permissions?.find((p) => p.id === "screen-recording")?.granted;
  return typeof granted === "boolean" ? granted : null;
}

export function altKeyLabel(): string {
  return isMacOs(cached) ? "⌥" : "Alt";
}

/** Forgets the cache and the request (a fresh page load, for tests). */
export function resetPlatformInfoForTests(): void {
  cached = null;
  pending = null;
}
