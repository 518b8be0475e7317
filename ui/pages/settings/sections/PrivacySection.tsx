import { ShieldCheck } from "lucide-react";
import { useSession } from "../../session";
import { SettingsSection, SettingsToggle } from "../controls";
import { PRIVACY_TEXTS as T } from "./updates";

export function PrivacySection() {
  const { settings, setContentProtection } = useSession();
  return (
    <SettingsSection icon={ShieldCheck} title={T.title} description={T.description}>
      <SettingsToggle
        label={T.hide}
        hint={T.hint}
        checked={settings.contentProtection}
        onChange={(on) => void setContentProtection(on).catch(() => {})}
      />
    </SettingsSection>
  );
}
