import { useEffect, useState } from "react";
import { Video } from "lucide-react";
import { isMacOs } from "../../../audio/platform";
import { logApi, nativeRecordingApi } from "../../../bridge/commands";
import { isInShell } from "../../../bridge/ipc";
import type { NativeDisplay } from "../../../bridge/types";
import { Button } from "../../../kit/Button";
import { errorText } from "../../../kit/errors";
import { Input } from "../../../kit/form";
import { pickFolder } from "../../services/links";
import { AdvancedSettings, SettingsField, SettingsSection, SettingsSelect, SettingsToggle } from "../controls";
import {
  applyQualityPreset,
  audioBitrateOptions,
  displayOptions,
  FRAME_RATE_OPTIONS,
  MAX_HEIGHT_OPTIONS,
  optionNumber,
  QUALITY_OPTIONS,
  RECORDING_SOURCE_OPTIONS,
  RECORDING_TEXTS as T,
  showsDisplayChoice,
} from "./recording";
import { usePlatformInfo, useSession } from "../../session";
import { useSettingWriter } from "./useSettingWriter";

function useDisplays(): NativeDisplay[] {
  const [displays, setDisplays] = useState<NativeDisplay[]>([]);
  useEffect(() => {
    if (!isInShell()) return;
    let alive = true;
    nativeRecordingApi.probe().then(
      (probe) => alive && setDisplays(probe?.displays ?? []),
      () => alive && setDisplays([]),
    );
    return () => {
      alive = false;
    };
  }, []);
  return displays;
}

export function RecordingSection() {
  const { settings, write } = useSettingWriter();
  const { updateSetting } = useSession();
  const info = usePlatformInfo();
  const displays = useDisplays();
  const numberWriter = (key: "videoFrameRate" | "videoMaxHeight" | "audioBitrateKbps") => (value: string) => {
    const n = optionNumber(value);
    if (n !== null) write(key, n);
  };

  return (
    <SettingsSection icon={Video} title={T.title} description={T.description}>
      {showsDisplayChoice(displays) && (
        <SettingsField label={T.display} hint={T.displayHint}>
          <SettingsSelect
            value={settings.recordingDisplay}
            options={displayOptions(displays, settings.recordingDisplay)}
            ariaLabel={T.display}
            onChange={(v) => write("recordingDisplay", v)}
          />
        </SettingsField>
      )}

      <SettingsField label={T.preset}>
        <SettingsSelect
          value={settings.videoQuality}
          options={QUALITY_OPTIONS}
          ariaLabel={T.preset}
          onChange={(v) =>
            void applyQualityPreset(v, updateSetting).catch((error: unknown) =>
              logApi.log(`settings: the quality preset ${v} was not saved: ${errorText(error)}`),
            )
          }
        />
      </SettingsField>

      <SettingsField label={T.folder} hint={T.folderHint}>
        <div className="flex gap-2">
          <Input
            value={settings.recordingsDir}
            placeholder={T.folderPlaceholder}
            aria-label={T.folder}
            onChange={(e) => write("recordingsDir", e.currentTarget.value)}
          />
          <Button
            variant="outline"
            className="shrink-0"
            onClick={() =>
              void pickFolder().then(
                (path) => path && write("recordingsDir", path),
                () => {},
              )
            }
          >
            {T.choose}
          </Button>
        </div>
      </SettingsField>

      <AdvancedSettings section="s-recording">
        {isMacOs(info) && info?.nativeRecording && (
          <SettingsField label={T.source} hint={T.sourceHint}>
            <SettingsSelect
              value={settings.recordingSource}
              options={RECORDING_SOURCE_OPTIONS}
              ariaLabel={T.source}
              onChange={(v) => write("recordingSource", v as typeof settings.recordingSource)}
            />
          </SettingsField>
        )}
        <div className="grid grid-cols-2 gap-4">
          <SettingsField label={T.frameRate}>
            <SettingsSelect
              value={String(settings.videoFrameRate)}
              options={FRAME_RATE_OPTIONS}
              ariaLabel={T.frameRate}
              onChange={numberWriter("videoFrameRate")}
            />
          </SettingsField>
          <SettingsField label={T.maxHeight}>
            <SettingsSelect
              value={String(settings.videoMaxHeight)}
              options={MAX_HEIGHT_OPTIONS}
              ariaLabel={T.maxHeight}
              onChange={numberWriter("videoMaxHeight")}
            />
          </SettingsField>
        </div>
        <SettingsField label={T.bitrate} hint={T.bitrateHint}>
          <SettingsSelect
            value={String(settings.audioBitrateKbps)}
            options={audioBitrateOptions(settings.audioBitrateKbps)}
            ariaLabel={T.bitrate}
            onChange={numberWriter("audioBitrateKbps")}
          />
        </SettingsField>
        <SettingsToggle
          label={T.cleanup}
          hint={T.cleanupHint}
          checked={settings.recordingAudioCleanup}
          onChange={(v) => write("recordingAudioCleanup", v)}
        />
      </AdvancedSettings>
    </SettingsSection>
  );
}
