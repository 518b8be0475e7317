import { useEffect, useState } from "react";
import { secondaryApi } from "../bridge/commands";
import type { SecondaryWindowSettings } from "../bridge/types";
import { applyAppearance } from "../kit/theme";

/** Reads the native appearance record of the overlay and notes windows and applies it. */
export function useSecondaryAppearance(forceTheme?: "dark"): SecondaryWindowSettings | null {
  const [settings, setSettings] = useState<SecondaryWindowSettings | null>(null);
  useEffect(() => {
    let alive = true;
    secondaryApi
      .settings()
      .catch(() => null)
      .then((s) => {
        if (!alive || !s) return;
        applyAppearance(forceTheme ? { ...s, theme: forceTheme } : s);
        setSettings(s);
      });
    return () => {
      alive = false;
    };
  }, [forceTheme]);
  return settings;
}
