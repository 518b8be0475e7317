/**
 * A stand-in for the session engine's provider, until the engine lands: it offers the part of
 * `useSession` that the frame and the pages here read (settings, readiness, the error line and
 * the notice) and nothing of a session. Pages import `useSession` from "./session" only, so the
 * engine replaces this file in one place.
 */
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useSettings } from "../assistant/useSettings";
import type { SettingKey, Settings } from "../assistant/settings";
import { applyAppearance } from "../kit/theme";

export interface SessionValue {
  ready: boolean;
  error: string | null;
  dismissError: () => void;
  notice: string | null;
  showNotice: (text: string) => void;
  showError: (text: string) => void;
  settings: Settings;
  updateSetting: <K extends SettingKey>(key: K, value: Settings[K]) => Promise<void>;
}

const SessionContext = createContext<SessionValue | null>(null);

const NOTICE_MS = 5000;

export function SessionProvider({ children }: { children: ReactNode }) {
  const { settings, ready, loadError, updateSetting } = useSettings((s) => applyAppearance(s));
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const noticeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    if (loadError) setError(loadError);
  }, [loadError]);
  useEffect(() => () => {
    if (noticeTimer.current) clearTimeout(noticeTimer.current);
  }, []);

  const showNotice = useCallback((text: string) => {
    if (noticeTimer.current) clearTimeout(noticeTimer.current);
    setNotice(text);
    noticeTimer.current = setTimeout(() => setNotice(null), NOTICE_MS);
  }, []);
  const dismissError = useCallback(() => setError(null), []);
  const update = useCallback(
    async <K extends SettingKey>(key: K, value: Settings[K]) => {
      await updateSetting(key, value);
      if (key === "theme" || key === "accentColor") applyAppearance({ ...settings, [key]: value });
    },
    [updateSetting, settings],
  );

  const value = useMemo<SessionValue>(
    () => ({ ready, error, dismissError, notice, showNotice, showError: setError, settings, updateSetting: update }),
    [ready, error, dismissError, notice, showNotice, settings, update],
  );
  return <SessionContext.Provider value={value}>{children}</SessionContext.Provider>;
}

export function useSession(): SessionValue {
  const value = useContext(SessionContext);
  if (!value) throw new Error("useSession must be used within SessionProvider");
  return value;
}
