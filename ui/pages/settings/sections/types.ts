/** What every section of the settings page receives from the page. */
import type { Settings } from "../../../assistant/settings";

export type UpdateSetting = <K extends keyof Settings>(key: K, value: Settings[K]) => Promise<void>;

export interface SectionProps {
  settings: Settings;
  updateSetting: UpdateSetting;
}
