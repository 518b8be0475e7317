import { useEffect, useRef, useState } from "react";
import { CloudDownload, Loader2 } from "lucide-react";
import { Button } from "../../../kit/Button";
import { Separator } from "../../../kit/form";
import { getAppVersion, INSTALLER_URL_ARM, INSTALLER_URL_INTEL, openUrl } from "../../services/links";
import { checkUpdateNow, UPDATE_TEXTS, updateService } from "../../services/updates";
import { usePlatformInfo } from "../../session";
import { SettingsSection, SettingsToggle } from "../controls";
import { offersOtherInstallers, updateStatusLine, UPDATES_TEXTS as T } from "./updates";
import { useSettingWriter } from "./useSettingWriter";

export function UpdatesSection() {
  const { settings, write } = useSettingWriter();
  const info = usePlatformInfo();
  const [version, setVersion] = useState("");
  const [checking, setChecking] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  // Only the flow the user started here answers in this line: a background check that
  // fails (offline at start-up) must not hide the current version.
  const asked = useRef(false);

  useEffect(() => {
    let alive = true;
    getAppVersion().then(
      (v) => alive && setVersion(typeof v === "string" ? v : ""),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);

  // A download refused after the check has answered (a package whose signature does not
  // match) ends the flow later: its reason replaces the answer instead of leaving
  // "available" on the screen.
  useEffect(
    () =>
      updateService.subscribe((state) => {
        if (state.phase === "error" && asked.current) setMessage(UPDATE_TEXTS.failed(state.message));
      }),
    [],
  );

  const check = async () => {
    asked.current = true;
    setMessage(null);
    setChecking(true);
    try {
      setMessage(await checkUpdateNow());
    } finally {
      setChecking(false);
    }
  };

  return (
    <SettingsSection icon={CloudDownload} title={T.title} description={T.description}>
      <SettingsToggle label={T.auto} hint={T.autoHint} checked={settings.autoUpdate} onChange={(v) => write("autoUpdate", v)} />
      <div className="flex flex-wrap items-center gap-3">
        <Button variant="outline" size="sm" disabled={checking} onClick={() => void check()}>
          {checking ? <Loader2 className="size-3.5 animate-spin" aria-hidden /> : <CloudDownload className="size-3.5" aria-hidden />}
          {T.checkNow}
        </Button>
        <span className="text-xs text-muted-foreground" data-testid="update-status">
          {updateStatusLine(message, version)}
        </span>
      </div>
      {offersOtherInstallers(info) && (
        <>
          <Separator />
          <div className="flex flex-wrap items-center gap-2 text-sm">
            <span>{T.otherSystems}</span>
            <Button variant="outline" size="sm" onClick={() => void openUrl(INSTALLER_URL_ARM).catch(() => {})}>
              {T.arm}
            </Button>
            <Button variant="outline" size="sm" onClick={() => void openUrl(INSTALLER_URL_INTEL).catch(() => {})}>
              {T.intel}
            </Button>
          </div>
        </>
      )}
    </SettingsSection>
  );
}
