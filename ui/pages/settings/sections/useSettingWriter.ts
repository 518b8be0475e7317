import { useCallback } from "react";
import type { Settings } from "../../../assistant/settings";
import { logApi } from "../../../bridge/commands";
import { errorText } from "../../../kit/errors";
import { useSession } from "../../session";

export type WriteSetting = <K extends keyof Settings>(key: K, value: Settings[K]) => void;

/**
 * The settings and a writer for the sections' controls. The session shows the new value at once;
 * a save that fails afterwards is written to the application log (the key only, never the value:
 * some keys are secrets).
 */
export function useSettingWriter(): { settings: Settings; write: WriteSetting } {
  const { settings, updateSetting } = useSession();
  const write = useCallback<WriteSetting>(
    (key, value) => {
      Promise.resolve(updateSetting(key, value)).catch((error: unknown) =>
        logApi.log(`settings: ${String(key)} was not saved: ${errorText(error)}`),
      );
    },
    [updateSetting],
  );
  return { settings, write };
}
