/** Which component draws each section of the settings page. */
import type { ComponentType } from "react";
import { HhSettingsPanel } from "../../../kabinet/HhSettingsPanel";
import { KabinetSettingsPanel } from "../../../kabinet/KabinetSettingsPanel";
import type { SectionId } from "../search";
import { HotkeysSection } from "./HotkeysSection";
import { ModelsSection } from "./ModelsSection";
import { PermissionsSection } from "./PermissionsSection";
import { placeholderSection } from "./Placeholder";
import { ProviderSection } from "./ProviderSection";
import type { SectionProps } from "./types";

export const SECTION_CONTENT: Readonly<Record<SectionId, ComponentType<SectionProps>>> = {
  "s-permissions": PermissionsSection,
  "s-kabinet": KabinetSettingsPanel,
  "s-hh": HhSettingsPanel,
  "s-zenro": ProviderSection,
  "s-models": ModelsSection,
  "s-appearance": placeholderSection("s-appearance"),
  "s-audio": placeholderSection("s-audio"),
  "s-recording": placeholderSection("s-recording"),
  "s-transcription": placeholderSection("s-transcription"),
  "s-storage": placeholderSection("s-storage"),
  "s-privacy": placeholderSection("s-privacy"),
  "s-updates": placeholderSection("s-updates"),
  "s-hotkeys": HotkeysSection,
};
