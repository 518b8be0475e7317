/** The platform information, asked once per page and shared by every component. */
import { useEffect, useState } from "react";
import { platformApi } from "../bridge/commands";
import { isInShell } from "../bridge/ipc";
import type { PlatformInfo } from "../bridge/types";

let cached: PlatformInfo | null = null;
let asking: Promise<PlatformInfo | null> | null = null;

function getPlatformInfo(): Promise<PlatformInfo | null> {
  if (cached) return Promise.resolve(cached);
  if (!isInShell()) return Promise.resolve(null);
  asking ??= platformApi.info().then(
    (info) => (cached = info),
    () => {
      asking = null;
      return null;
    },
  );
  return asking;
}

export function usePlatformInfo(): PlatformInfo | null {
  const [info, setInfo] = useState<PlatformInfo | null>(cached);
  useEffect(() => {
    if (cached) return setInfo(cached);
    let alive = true;
    void getPlatformInfo().then((i) => {
      if (alive && i) setInfo(i);
    });
    return () => {
      alive = false;
    };
  }, []);
  return info;
}
