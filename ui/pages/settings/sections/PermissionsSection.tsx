import { useEffect, useState } from "react";
import { ShieldCheck } from "lucide-react";
import { isMacOs } from "../../../audio/platform";
import { platformApi } from "../../../bridge/commands";
import type { PermissionState } from "../../../bridge/types";
import { Button } from "../../../kit/Button";
import { Badge } from "../../../kit/form";
import { usePlatformInfo } from "../../session";
import { SettingsSection } from "../controls";

const TEXT = {
  title: "Разрешения macOS",
  description: "Без них Ванторел не услышит собеседника.",
  check: "Проверить",
  row: "Запись экрана",
  granted: "выдано, нужен перезапуск",
  missing: "не выдано",
  why: "Системный звук на macOS доступен только через «Запись экрана» — это единственный способ услышать собеседника из Zoom или браузера.",
  grantedNote: "Разрешение уже стоит, но этот запуск его не получил: закройте и откройте Ванторел, и блок пропадёт.",
  missingNote: "Выдайте разрешение и перезапустите Ванторел: macOS применяет его только к новому запуску.",
  open: "Открыть настройки",
  microphone:
    "Микрофон запрашивается сам при первой записи. Если случайно отказали — System Settings → «Конфиденциальность и безопасность» → «Микрофон».",
} as const;

const SCREEN = "screen-recording";

/** The screen-recording permission; drawn only on macOS, where system sound depends on it. */
export function PermissionsSection() {
  const info = usePlatformInfo();
  const mac = isMacOs(info);
  const [permissions, setPermissions] = useState<PermissionState[]>([]);
  useEffect(() => {
    if (info && isMacOs(info)) setPermissions(info.permissions ?? []);
  }, [info]);
  if (!mac) return null;

  const entry = permissions.find((p) => p.id === SCREEN);
  const granted = entry?.granted === true;
  const recheck = () =>
    void platformApi.info().then(
      (fresh) => setPermissions(fresh.permissions ?? []),
      () => {},
    );
  const openPane = () => {
    void platformApi.requestPermission(SCREEN).catch(() => {});
    if (entry?.settingsUrl) void platformApi.openSettingsPane(entry.settingsUrl).catch(() => {});
  };

  return (
    <SettingsSection
      icon={ShieldCheck}
      title={TEXT.title}
      description={TEXT.description}
      action={
        <Button size="sm" variant="outline" onClick={recheck}>
          {TEXT.check}
        </Button>
      }
    >
      <div className="flex items-center justify-between gap-3 rounded-md border border-border px-3 py-2">
        <span className="text-sm">{TEXT.row}</span>
        <Badge tone={granted ? "success" : "warning"}>{granted ? TEXT.granted : TEXT.missing}</Badge>
      </div>
      <p className="text-xs leading-relaxed text-muted-foreground">
        {TEXT.why} {granted ? TEXT.grantedNote : TEXT.missingNote}
      </p>
      {!granted && entry?.settingsUrl && (
        <Button size="sm" variant="outline" className="w-fit" onClick={openPane}>
          {TEXT.open}
        </Button>
      )}
      <p className="text-xs leading-relaxed text-muted-foreground">{TEXT.microphone}</p>
    </SettingsSection>
  );
}
