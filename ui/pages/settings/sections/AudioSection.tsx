import { useEffect, useState } from "react";
import { Radio } from "lucide-react";
import { isMacOs } from "../../../audio/platform";
import { nativeRecordingApi } from "../../../bridge/commands";
import { isInShell } from "../../../bridge/ipc";
import { cn } from "../../../kit/cn";
import { usePlatformInfo } from "../../session";
import {
  AdvancedSettings,
  SettingsField,
  SettingsSection,
  SettingsSelect,
  SettingsSlider,
  SettingsToggle,
} from "../controls";
import {
  AUDIO_SOURCE_OPTIONS,
  AUDIO_TEXTS as T,
  DEFAULT_MICROPHONE,
  formatSeconds,
  formatTenths,
  microphoneLabel,
  microphoneTrigger,
  RECORDING_MODES,
  recordingModeHint,
  roundTenths,
  showsMicrophone,
  SLIDERS,
  type MicrophoneInput,
} from "./audio";
import { useSettingWriter } from "./useSettingWriter";

async function webViewMicrophones(): Promise<MicrophoneInput[]> {
  const devices = await navigator.mediaDevices.enumerateDevices();
  return devices.filter((d) => d.kind === "audioinput").map((d) => ({ id: d.deviceId, name: d.label }));
}

/**
 * The microphones the chosen one is picked from. With native recording the recording itself
 * opens the stored microphone, so the list is the native one (sound-server source names);
 * otherwise the web view's inputs, which its own capture takes. A failure leaves the list empty.
 */
function useMicrophones(native: boolean | null): MicrophoneInput[] {
  const [inputs, setInputs] = useState<MicrophoneInput[]>([]);
  useEffect(() => {
    if (native === null) return;
    let alive = true;
    const ask = native
      ? nativeRecordingApi.microphones().then((list) => (list ?? []).map((m) => ({ id: m.id, name: m.name })))
      : webViewMicrophones();
    ask.then(
      (list) => alive && setInputs(list),
      () => alive && setInputs([]),
    );
    return () => {
      alive = false;
    };
  }, [native]);
  return inputs;
}

export function AudioSection() {
  const { settings, write } = useSettingWriter();
  const info = usePlatformInfo();
  // Inside the application the choice waits for the platform information; a plain page has none.
  const native = isInShell() ? (info ? info.nativeRecording : null) : false;
  const microphones = useMicrophones(native);
  const alt = isMacOs(info) ? "⌥" : "Alt";
  const mode = settings.recordingMode;

  return (
    <SettingsSection icon={Radio} title={T.title} description={T.description}>
      <SettingsField label={T.source} hint={T.sourceHint}>
        <SettingsSelect
          value={settings.audioSource}
          options={AUDIO_SOURCE_OPTIONS}
          ariaLabel={T.source}
          onChange={(v) => write("audioSource", v as typeof settings.audioSource)}
        />
      </SettingsField>

      <SettingsField label={T.mode} hint={recordingModeHint(mode, alt)}>
        <div className="grid grid-cols-3 gap-2">
          {RECORDING_MODES.map((m) => (
            <button
              key={m.id}
              type="button"
              aria-pressed={mode === m.id}
              onClick={() => write("recordingMode", m.id)}
              className={cn(
                "min-h-9 rounded-md border px-2 py-1.5 text-xs font-medium leading-tight transition-colors",
                mode === m.id
                  ? "border-primary bg-primary/10 text-primary"
                  : "border-border bg-background hover:bg-accent hover:text-accent-foreground",
              )}
            >
              {m.label}
            </button>
          ))}
        </div>
      </SettingsField>

      {showsMicrophone(settings.audioSource) && (
        <SettingsField label={T.microphone} hint={T.microphoneHint}>
          <SettingsSelect
            value={settings.micDeviceId}
            options={[{ value: "", label: DEFAULT_MICROPHONE }, ...microphones.map((m) => ({ value: m.id, label: microphoneLabel(m) }))]}
            shown={microphoneTrigger(microphones, settings.micDeviceId)}
            ariaLabel={T.microphone}
            onChange={(v) => write("micDeviceId", v)}
          />
        </SettingsField>
      )}

      {mode === "hotkey" && (
        <SettingsSlider
          label={T.preRoll}
          hint={T.preRollHint(alt)}
          value={settings.preRollSeconds}
          {...SLIDERS.preRoll}
          format={formatSeconds}
          onChange={(v) => write("preRollSeconds", v)}
        />
      )}
      {mode === "instant" && (
        <>
          <SettingsSlider
            label={T.capture}
            hint={T.captureHint(alt)}
            value={settings.captureSeconds}
            {...SLIDERS.capture}
            format={formatSeconds}
            onChange={(v) => write("captureSeconds", v)}
          />
          <SettingsToggle
            label={T.clearBuffer}
            hint={T.clearBufferHint}
            checked={settings.clearBufferAfterCapture}
            onChange={(v) => write("clearBufferAfterCapture", v)}
          />
        </>
      )}

      <AdvancedSettings section="s-audio">
        <SettingsToggle label={T.vad} hint={T.vadHint} checked={settings.vadEnabled} onChange={(v) => write("vadEnabled", v)} />
        <SettingsToggle
          label={T.chunking}
          hint={T.chunkingHint}
          checked={settings.chunkingEnabled}
          onChange={(v) => write("chunkingEnabled", v)}
        />
        <SettingsSlider
          label={T.chunk}
          hint={T.chunkHint}
          value={settings.chunkSeconds}
          {...SLIDERS.chunk}
          format={formatSeconds}
          disabled={!settings.chunkingEnabled}
          onChange={(v) => write("chunkSeconds", v)}
        />
        <SettingsSlider
          label={T.silence}
          hint={T.silenceHint}
          value={settings.micSilenceSeconds}
          {...SLIDERS.silence}
          format={formatTenths}
          onChange={(v) => write("micSilenceSeconds", roundTenths(v))}
        />
      </AdvancedSettings>
    </SettingsSection>
  );
}
