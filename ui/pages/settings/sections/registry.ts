/** Which component draws each section of the settings page. */
import type { ComponentType } from "react";
import { HhSettingsPanel } from "../../../kabinet/HhSettingsPanel";
import { KabinetSettingsPanel } from "../../../kabinet/KabinetSettingsPanel";
import type { SectionId } from "../search";
import { HotkeysSection } from "./HotkeysSection";
import { ModelsSection } from "./ModelsSection";
import { PermissionsSection } from "./PermissionsSection";
import { ProviderSection } from "./ProviderSection";
import type { SectionProps } from "./types";
import { AppearanceSection } from "./AppearanceSection";
import { AudioSection } from "./AudioSection";
import { PrivacySection } from "./PrivacySection";
import { RecordingSection } from "./RecordingSection";
import { StorageSection } from "./StorageSection";
import { TranscriptionSection } from "./TranscriptionSection";
import { UpdatesSection } from "./UpdatesSection";

export const SECTION_CONTENT: Readonly<Record<SectionId, ComponentType<SectionProps>>> = {
  "s-permissions": PermissionsSection,
  "s-kabinet": KabinetSettingsPanel,
  "s-hh": HhSettingsPanel,
  "s-zenro": ProviderSection,
  "s-models": ModelsSection,
  "s-appearance": AppearanceSection,
  "s-audio": AudioSection,
  "s-recording": RecordingSection,
  "s-transcription": TranscriptionSection,
  "s-storage": StorageSection,
  "s-privacy": PrivacySection,
  "s-updates": UpdatesSection,
  "s-hotkeys": HotkeysSection,
};
