import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../kit/errors";
import { SETTINGS_LOAD_ERROR_LEAD, defaultSettings, loadSettings, saveSetting, type SettingKey, type Settings } from "./settings";

export interface SettingsState {
  settings: Settings;
  /** True once the first load has finished, whether it succeeded or not. */
  ready: boolean;
  /** The load failure as shown to the user, or null. */
  loadError: string | null;
  /** Replaces the key in memory at once, then persists it (a save failure rejects). */
  updateSetting: <K extends SettingKey>(key: K, value: Settings[K]) => Promise<void>;
  reload: () => Promise<void>;
}

export { SETTINGS_LOAD_ERROR_LEAD };

/**
 * Loads the settings once on mount. When they cannot be read the page carries on with the
 * defaults and shows why, rather than waiting forever for a load that will not come.
 */
export function useSettings(onLoaded?: (settings: Settings, failed: boolean) => void): SettingsState {
  const [settings, setSettings] = useState<Settings>(defaultSettings);
  const [ready, setReady] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const ref = useRef(settings);
  const onLoadedRef = useRef(onLoaded);
  onLoadedRef.current = onLoaded;

  const reload = useCallback(async () => {
    let next: Settings;
    let failed = false;
    try {
      next = await loadSettings();
      setLoadError(null);
    } catch (error) {
      failed = true;
      next = defaultSettings();
      setLoadError(`${SETTINGS_LOAD_ERROR_LEAD}: ${errorText(error)}`);
    }
    ref.current = next;
    setSettings(next);
    setReady(true);
    onLoadedRef.current?.(next, failed);
  }, []);

  useEffect(() => {
    void reload();
  }, [reload]);

  const updateSetting = useCallback(async <K extends SettingKey>(key: K, value: Settings[K]) => {
    ref.current = { ...ref.current, [key]: value };
    setSettings(ref.current);
    await saveSetting(key, value);
  }, []);

  return { settings, ready, loadError, updateSetting, reload };
}
