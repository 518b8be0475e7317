import type { ComponentType } from "react";
import { SettingsSection } from "../controls";
import { SETTINGS_SECTIONS, type SectionId } from "../search";
import type { SectionProps } from "./types";

/** The card of a section whose fields are not on this page yet: its icon and title only. */
export function placeholderSection(id: SectionId): ComponentType<SectionProps> {
  const info = SETTINGS_SECTIONS.find((s) => s.id === id)!;
  function Placeholder() {
    return <SettingsSection icon={info.icon} title={info.label} />;
  }
  Placeholder.displayName = `Placeholder(${id})`;
  return Placeholder;
}
