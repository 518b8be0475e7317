import { Mic } from "lucide-react";
import { Button } from "../../../kit/Button";
import { cn } from "../../../kit/cn";
import { Input, Label, Separator } from "../../../kit/form";
import { useSpeechModelCards, VoiceModelCard } from "../../services/ModelCards";
import { pickFolder } from "../../services/links";
import { useSession } from "../../session";
import { AdvancedSettings, SettingsField, SettingsSection, SettingsSelect, SettingsSlider } from "../controls";
import {
  ENGINES,
  LANGUAGE_OPTIONS,
  languageLabel,
  showsSttKey,
  STT_SERVER_EXAMPLE,
  sttModelHint,
  THREAD_SLIDER,
  TRANSCRIPTION_TEXTS as T,
  trimmedInput,
} from "./transcription";
import { useSettingWriter } from "./useSettingWriter";

export function TranscriptionSection() {
  const { settings, write } = useSettingWriter();
  const { updateSetting } = useSession();
  // Taken whatever the engine: opening the page loads the list and may pick a downloaded model.
  const { primary, alternates, renderModelCard } = useSpeechModelCards({ settings, updateSetting });
  const engine = settings.transcriptionEngine;

  return (
    <SettingsSection icon={Mic} title={T.title} description={T.description}>
      <SettingsField label={T.engine}>
        <div className="grid grid-cols-2 gap-2">
          {ENGINES.map((e) => (
            <button
              key={e.id}
              type="button"
              aria-pressed={engine === e.id}
              onClick={() => write("transcriptionEngine", e.id)}
              className={cn(
                "flex flex-col items-start gap-0.5 rounded-md border px-3 py-2 text-left transition-colors",
                engine === e.id
                  ? "border-primary bg-primary/10"
                  : "border-border bg-background hover:bg-accent hover:text-accent-foreground",
              )}
            >
              <span className={cn("text-sm font-medium", engine === e.id && "text-primary")}>{e.label}</span>
              <span className="text-xs text-muted-foreground">{e.note}</span>
            </button>
          ))}
        </div>
      </SettingsField>

      {engine === "local" && (
        <>
          <Separator />
          <div className="flex flex-col gap-2" data-testid="speech-models">
            {primary.map(renderModelCard)}
          </div>
        </>
      )}

      {engine === "stt" && (
        <>
          <Separator />
          <SettingsField label={T.sttModel} hint={sttModelHint(settings.sttBaseUrl)}>
            <Input
              value={settings.sttModel}
              aria-label={T.sttModel}
              onChange={(e) => write("sttModel", trimmedInput(e.currentTarget.value))}
            />
          </SettingsField>
          <SettingsField label={T.sttServer} hint={T.sttServerHint}>
            <Input
              value={settings.sttBaseUrl}
              placeholder={STT_SERVER_EXAMPLE}
              aria-label={T.sttServer}
              onChange={(e) => write("sttBaseUrl", trimmedInput(e.currentTarget.value))}
            />
          </SettingsField>
          {showsSttKey(settings.sttBaseUrl) && (
            <SettingsField label={T.sttKey} hint={T.sttKeyHint}>
              <Input
                type="password"
                autoComplete="off"
                value={settings.sttApiKey}
                placeholder={T.sttKeyPlaceholder}
                aria-label={T.sttKey}
                onChange={(e) => write("sttApiKey", trimmedInput(e.currentTarget.value))}
              />
            </SettingsField>
          )}
        </>
      )}

      <Separator />
      <SettingsField label={T.transcriptsDir} hint={T.transcriptsDirHint}>
        <div className="flex gap-2">
          <Input
            value={settings.transcriptsDir}
            placeholder={T.transcriptsDirPlaceholder}
            aria-label={T.transcriptsDir}
            onChange={(e) => write("transcriptsDir", trimmedInput(e.currentTarget.value))}
          />
          <Button
            variant="outline"
            className="shrink-0"
            onClick={() =>
              void pickFolder().then(
                (path) => path && write("transcriptsDir", path),
                () => {},
              )
            }
          >
            {T.choose}
          </Button>
        </div>
      </SettingsField>

      <AdvancedSettings section="s-transcription">
        <SettingsField label={T.language} hint={T.languageHint}>
          <SettingsSelect
            value={settings.sttLanguage}
            options={LANGUAGE_OPTIONS}
            shown={languageLabel(settings.sttLanguage)}
            ariaLabel={T.language}
            onChange={(v) => write("sttLanguage", v)}
          />
        </SettingsField>
        <SettingsField label={T.voiceModel} hint={T.voiceModelHint}>
          <VoiceModelCard />
        </SettingsField>
        {engine === "local" && (
          <>
            {alternates.length > 0 && (
              <div className="flex flex-col gap-2" data-testid="alternate-models">
                <Label>{T.alternates}</Label>
                {alternates.map(renderModelCard)}
              </div>
            )}
            <SettingsField label={T.customDir} hint={T.customDirHint}>
              <Input
                value={settings.localSttCustomDir}
                placeholder={T.customDirPlaceholder}
                aria-label={T.customDir}
                onChange={(e) => write("localSttCustomDir", e.currentTarget.value)}
              />
            </SettingsField>
            <SettingsSlider
              label={T.threads}
              hint={T.threadsHint}
              value={settings.localSttThreads}
              {...THREAD_SLIDER}
              format={String}
              onChange={(v) => write("localSttThreads", v)}
            />
          </>
        )}
      </AdvancedSettings>
    </SettingsSection>
  );
}
