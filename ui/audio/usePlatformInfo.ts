import { useEffect, useState } from "react";
import type { PlatformInfo } from "../bridge/types";
import { getPlatformInfo, peekPlatformInfo } from "./platform";

/** The platform information, from the page-wide cache or once its request answers. */
export function usePlatformInfo(): PlatformInfo | null {
  const [info, setInfo] = useState<PlatformInfo | null>(peekPlatformInfo);
  useEffect(() => {
    const known = peekPlatformInfo();
    if (known) {
      setInfo(known);
      return;
    }
    let mounted = true;
    void getPlatformInfo().then((value) => {
      if (mounted && value) setInfo(value);
    });
    return () => {
      mounted = false;
    };
  }, []);
  return info;
}
