/** The four steps of the first-run setup. Each reads its data when it is shown. */
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { Check, ChevronDown, LoaderCircle, Mic, Monitor, RotateCcw } from "lucide-react";
import { aiBalance, nativeRecordingApi, platformApi } from "../../bridge/commands";
import { isInShell } from "../../bridge/ipc";
import type { DiarizeStatus, DownloadProgress, LocalModelInfo, NativeDisplay } from "../../bridge/types";
import type { Settings } from "../../assistant/settings";
import { Button } from "../../kit/Button";
import { cn } from "../../kit/cn";
import { errorText } from "../../kit/errors";
import { Badge, Input } from "../../kit/form";
import { ProgressLine } from "../services/ModelCards";
import { openUrl, PROVIDER_SIGNUP_URL } from "../services/links";
import { cleanApiKey } from "../settings/provider";
import { Dropdown, DropdownItem } from "../settings/controls";
import {
  displayButtonText,
  displayChoices,
  keyCheckSuccessText,
  micPermissionView,
  micButtonText,
  micChoices,
  micPermissionOf,
  type AudioInputDevice,
  type Choice,
  type KeyCheckState,
  type MicPermission,
  takeStoredKey,
} from "./firstRun";
import { hasSignal, meterBars, MIC_TEST_TEXTS, startMicTest, type MeterContext, type MicTestEnv, type MicTestState } from "./micTest";

export type UpdateSetting = <K extends keyof Settings>(key: K, value: Settings[K]) => unknown;

const save = (update: UpdateSetting) =>
  <K extends keyof Settings>(key: K, value: Settings[K]) => void Promise.resolve(update(key, value)).catch(() => {});

function Block({ title, badge, children, testId }: { title: string; badge?: ReactNode; children: ReactNode; testId?: string }) {
  return (
    <section className="rounded-lg border border-border bg-background/40 p-4" data-testid={testId}>
      <div className="mb-2 flex items-center gap-2">
        <h3 className="text-sm font-semibold">{title}</h3>
        {badge}
      </div>
      {children}
    </section>
  );
}

// ---------------------------------------------------------------- permissions

export const PERMISSION_TEXTS = Object.freeze({
  screenTitle: "Запись экрана",
  screenGranted: "выдано",
  screenMissing: "не выдано",
  screenReady: "Всё готово: Ванторел слышит и вас, и собеседника.",
  screenWithout:
    "Без этого разрешения будет слышно только вас — реплики собеседника из Zoom, Meet или браузера не попадут ни в транскрипт, ни в запись.",
  screenHowLead: "Нажмите «Запросить разрешение», включите Ванторел в списке, а затем",
  screenHowStrong: "полностью закройте и откройте приложение",
  screenHowTail: " — macOS применяет разрешение только к заново запущенному процессу.",
  screenRequest: "Запросить разрешение",
  screenRecheck: "Проверить снова",
  screenListHint: "Если списка не видно — System Settings → «Конфиденциальность и безопасность» → «Запись экрана».",
  micTitle: "Микрофон",
  micRequest: "Запросить микрофон",
});

function ScreenRecordingBlock() {
  const [granted, setGranted] = useState<boolean | null>(null);
  const [settingsUrl, setSettingsUrl] = useState("");
  const [requested, setRequested] = useState(false);
  const read = useCallback(() => {
    platformApi.info().then(
      (info) => {
        const entry = info?.permissions?.find((p) => p.id === "screen-recording");
        setGranted(entry?.granted ?? null);
        setSettingsUrl(entry?.settingsUrl ?? "");
      },
      () => {},
    );
  }, []);
  useEffect(read, [read]);
  const request = () => {
    setRequested(true);
    platformApi.requestPermission("screen-recording").catch(() => {});
    if (settingsUrl) platformApi.openSettingsPane(settingsUrl).catch(() => {});
  };
  const T = PERMISSION_TEXTS;
  return (
    <Block title={T.screenTitle} badge={<Badge tone={granted ? "success" : "warning"}>{granted ? T.screenGranted : T.screenMissing}</Badge>}>
      {granted ? (
        <p className="text-sm text-muted-foreground">{T.screenReady}</p>
      ) : (
        <div className="space-y-2 text-sm text-muted-foreground">
          <p>{T.screenWithout}</p>
          <p>
            {T.screenHowLead} <strong className="text-foreground">{T.screenHowStrong}</strong>
            {T.screenHowTail}
          </p>
          <div className="flex gap-2">
            <Button size="sm" onClick={request}>
              {T.screenRequest}
            </Button>
            <Button size="sm" variant="outline" onClick={read}>
              {T.screenRecheck}
            </Button>
          </div>
          {requested && <p className="text-xs">{T.screenListHint}</p>}
        </div>
      )}
    </Block>
  );
}

const PERMISSION_TONE: Record<MicPermission, "success" | "danger" | "warning" | "muted"> = {
  granted: "success",
  denied: "danger",
  prompt: "warning",
  unknown: "muted",
  unavailable: "muted",
};

function MicrophoneBlock({ macOs }: { macOs: boolean }) {
  const canCapture = typeof navigator !== "undefined" && typeof navigator.mediaDevices?.getUserMedia === "function";
  const [state, setState] = useState<MicPermission>(canCapture ? "unknown" : "unavailable");
  useEffect(() => {
    let alive = true;
    if (!canCapture || !navigator.permissions?.query) return;
    navigator.permissions.query({ name: "microphone" as PermissionName }).then(
      (status) => alive && setState(micPermissionOf(status.state)),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [canCapture]);
  const request = async () => {
    try {
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      stream.getTracks().forEach((t) => t.stop());
      setState("granted");
    } catch {
      setState("denied");
    }
  };
  const info = micPermissionView(state, macOs);
  return (
    <Block title={PERMISSION_TEXTS.micTitle} badge={<Badge tone={PERMISSION_TONE[state]}>{info.badge}</Badge>} testId="mic-permission">
      <p className="text-sm text-muted-foreground">{info.text}</p>
      {state !== "granted" && state !== "unavailable" && (
        <Button size="sm" className="mt-3" variant={state === "denied" ? "outline" : "primary"} onClick={() => void request()}>
          <Mic size={14} />
          {PERMISSION_TEXTS.micRequest}
        </Button>
      )}
    </Block>
  );
}

export function PermissionsStep({ macOs }: { macOs: boolean }) {
  return (
    <div className="space-y-3">
      {macOs && <ScreenRecordingBlock />}
      <MicrophoneBlock macOs={macOs} />
    </div>
  );
}

// ---------------------------------------------------------------- transcription

export const TRANSCRIPTION_TEXTS = Object.freeze({
  voices: "Разделение голосов",
  voicesBadge: "нужно для Спикер 1/2…",
  voiceCard: "3D-Speaker",
  voiceText: "Отличает участников общего созвона друг от друга. Работает и без видеокарты.",
  voiceError: "Не удалось скачать модель. Можно повторить позже в настройках.",
  speech: "Как расшифровывать речь",
  recommended: "рекомендуем",
  downloaded: "скачана",
  free: "бесплатно",
  download: "Скачать",
  speechError: "Ошибка загрузки — попробуйте ещё раз.",
  cloud: "Облачная расшифровка через Zenro",
  cloudText:
    "Ничего скачивать не нужно. Каждая законченная реплика отправляется в облако и списывает токены с баланса: чем длиннее созвон, тем выше расход. AI-подсказки расходуют токены отдельно.",
  useCloud: "Использовать облако",
});

const VOICE_SIZE_WITHOUT_STATUS = 68;

export interface TranscriptionStepProps {
  settings: Settings;
  updateSetting: UpdateSetting;
  models: LocalModelInfo[];
  progress: Record<string, DownloadProgress>;
  diarize: DiarizeStatus | null;
  diarizeProgress: DownloadProgress | null;
  downloadModel(id: string): void;
  downloadDiarizer(): void;
}

export function TranscriptionStep(p: TranscriptionStepProps) {
  const T = TRANSCRIPTION_TEXTS;
  const set = save(p.updateSetting);
  const choose = (id: string) => {
    set("transcriptionEngine", "local");
    set("localSttModelId", id);
    if (p.settings.localSttCustomDir !== "") set("localSttCustomDir", "");
  };
  const voiceDownloaded = p.diarize?.downloaded ?? false;
  const voiceDownloading = p.diarizeProgress?.phase === "download";
  const cloud = p.settings.transcriptionEngine === "stt";
  return (
    <div className="space-y-4">
      <section>
        <div className="mb-2 flex items-center gap-2">
          <h3 className="text-sm font-semibold">{T.voices}</h3>
          <Badge tone="muted">{T.voicesBadge}</Badge>
        </div>
        <div className="rounded-lg border border-border p-3" data-testid="voice-card">
          <div className="flex items-center gap-2">
            <span className="text-sm font-medium">{T.voiceCard}</span>
            {voiceDownloaded && <Badge tone="success">{T.downloaded}</Badge>}
            <span className="ml-auto text-xs text-muted-foreground">{p.diarize?.sizeMb ?? VOICE_SIZE_WITHOUT_STATUS} МБ</span>
          </div>
          <p className="mt-1 text-xs text-muted-foreground">{T.voiceText}</p>
          {!voiceDownloaded && (
            <div className="mt-2">
              {voiceDownloading ? (
                <ProgressLine progress={p.diarizeProgress} />
              ) : (
                <div className="flex items-center gap-3">
                  <Button size="sm" variant="secondary" onClick={p.downloadDiarizer}>
                    {T.download}
                  </Button>
                  {p.diarizeProgress?.phase === "error" && (
                    <span className="text-xs text-destructive" title={p.diarizeProgress.message}>
                      {T.voiceError}
                    </span>
                  )}
                </div>
              )}
            </div>
          )}
        </div>
      </section>
      <section>
        <h3 className="mb-2 text-sm font-semibold">{T.speech}</h3>
        <div className="grid grid-cols-2 gap-3">
          {p.models.map((m) => {
            const chosen = p.settings.transcriptionEngine === "local" && p.settings.localSttModelId === m.id;
            const progress = p.progress[m.id];
            const busy = progress?.phase === "download" || progress?.phase === "extract";
            return (
              <div
                key={m.id}
                data-testid={`setup-model-${m.id}`}
                className={cn("flex flex-col rounded-lg border", chosen ? "border-primary bg-primary/10" : "border-border")}
              >
                <button type="button" aria-pressed={chosen} className="flex flex-1 flex-col gap-1 px-3 py-2 text-left" onClick={() => choose(m.id)}>
                  <span className="flex flex-wrap items-center gap-1.5">
                    <span className="text-sm font-medium">{m.label}</span>
                    {m.recommended && <Badge>{T.recommended}</Badge>}
                    {m.downloaded && <Badge tone="success">{T.downloaded}</Badge>}
                  </span>
                  <span className="text-xs text-muted-foreground">{m.note}</span>
                  <span className="text-xs text-muted-foreground">
                    {m.sizeMb} МБ · {T.free}
                  </span>
                </button>
                {!m.downloaded && (
                  <div className="px-3 pb-3">
                    {busy ? (
                      <ProgressLine progress={progress} />
                    ) : (
                      <div className="flex flex-wrap items-center gap-2">
                        <Button
                          size="sm"
                          variant="secondary"
                          onClick={() => {
                            choose(m.id);
                            p.downloadModel(m.id);
                          }}
                        >
                          {T.download}
                        </Button>
                        {progress?.phase === "error" && (
                          <span className="text-xs text-destructive" title={progress.message}>
                            {T.speechError}
                          </span>
                        )}
                      </div>
                    )}
                  </div>
                )}
              </div>
            );
          })}
        </div>
      </section>
      <section
        className={cn("rounded-lg border p-3", cloud ? "border-primary bg-primary/10" : "border-border")}
        data-testid="cloud-card"
        aria-current={cloud ? "true" : undefined}
      >
        <h3 className="text-sm font-medium">{T.cloud}</h3>
        <p className="mt-1 text-xs text-muted-foreground">{T.cloudText}</p>
        <Button size="sm" className="mt-2" variant={cloud ? "primary" : "outline"} onClick={() => set("transcriptionEngine", "stt")}>
          {cloud && <Check size={14} />}
          {T.useCloud}
        </Button>
      </section>
    </div>
  );
}

// ---------------------------------------------------------------- provider key

export const ZENRO_TEXTS = Object.freeze({
  accountTitle: "Создайте аккаунт и API-ключ",
  accountText: "Откройте Zenro, пополните баланс и создайте отдельный ключ для Ванторел.",
  open: "Открыть Zenro",
  keyTitle: "Вставьте ключ",
  keyHint:
    "Вставьте ключ целиком, без слова «Bearer». Он хранится только на этом компьютере, в системном хранилище паролей, а не в файле настроек.",
  placeholder: "API-ключ Zenro",
  check: "Проверить",
  spendLead: "Что расходует токены:",
  spendText:
    " AI-подсказки всегда используют Zenro. Облачная расшифровка дополнительно списывает баланс за каждую реплику. Локальные GigaAM и Parakeet работают бесплатно и без отправки аудио в облако.",
});

export function ZenroStep({ settings, updateSetting }: { settings: Settings; updateSetting: UpdateSetting }) {
  const T = ZENRO_TEXTS;
  const [check, setCheck] = useState<{ state: KeyCheckState; message: string }>({ state: "idle", message: "" });
  const [typed, setTyped] = useState(settings.zenroApiKey);
  // The keys stored while typing whose echo has not come back yet.
  const pending = useRef<string[]>([]);
  // A value stored elsewhere (or cleaned on the way in) shows once it arrives; the echo of an
  // earlier keystroke does not undo the later ones.
  useEffect(() => {
    const stored = settings.zenroApiKey;
    const next = takeStoredKey(pending.current, stored);
    pending.current = next.pending;
    if (next.adopt) setTyped((t) => (cleanApiKey(t) === stored ? t : stored));
  }, [settings.zenroApiKey]);
  const run = async () => {
    setCheck({ state: "checking", message: "" });
    try {
      setCheck({ state: "valid", message: keyCheckSuccessText(await aiBalance()) });
    } catch (e) {
      setCheck({ state: "error", message: errorText(e) });
    }
  };
  return (
    <div className="space-y-3">
      <section className="rounded-lg border border-border p-4">
        <h3 className="text-sm font-semibold">1. {T.accountTitle}</h3>
        <p className="mt-1 text-sm text-muted-foreground">{T.accountText}</p>
        <Button size="sm" variant="outline" className="mt-2" onClick={() => void openUrl(PROVIDER_SIGNUP_URL).catch(() => {})}>
          {T.open}
        </Button>
      </section>
      <section className="rounded-lg border border-border p-4">
        <h3 className="text-sm font-semibold">2. {T.keyTitle}</h3>
        <p className="mt-1 text-xs text-muted-foreground">{T.keyHint}</p>
        <div className="mt-2 flex gap-2">
          <Input
            id="onboarding-zenro-key"
            type="password"
            autoComplete="off"
            aria-label={T.placeholder}
            placeholder={T.placeholder}
            value={typed}
            onChange={(e) => {
              setTyped(e.target.value);
              setCheck({ state: "idle", message: "" });
              const key = cleanApiKey(e.target.value);
              pending.current.push(key);
              void Promise.resolve(updateSetting("zenroApiKey", key)).catch(() => {});
            }}
          />
          <Button size="md" variant="secondary" disabled={typed.trim() === "" || check.state === "checking"} onClick={() => void run()}>
            {check.state === "checking" && <LoaderCircle size={14} className="animate-spin" />}
            {T.check}
          </Button>
        </div>
        {check.message && (
          <p
            className={cn("mt-2 select-text break-words text-xs", check.state === "valid" ? "text-[color:var(--success)]" : "text-destructive")}
            data-testid="key-check"
          >
            {check.message}
          </p>
        )}
      </section>
      <p className="text-xs text-muted-foreground">
        <strong className="text-foreground">{T.spendLead}</strong>
        {T.spendText}
      </p>
    </div>
  );
}

// ---------------------------------------------------------------- recording

export const RECORDING_TEXTS = Object.freeze({
  displayTitle: "Экран для записи",
  displayText: "Этот монитор попадёт в видео сессии. На транскрипцию выбор не влияет.",
  micTitle: "Микрофон",
  micText: "Выберите устройство и скажите несколько слов — индикатор должен двигаться.",
  nativeNote:
    "Нативная запись пока использует системный микрофон по умолчанию. Чтобы выбранное устройство точно попало в запись, назначьте его системным по умолчанию; этот выбор также применяется в совместимом режиме WebM.",
  // Here the recording takes the sound server's default input; the web view's own recording
  // mode does not exist.
  nativeNoteOther:
    "Запись берёт звук с устройства ввода, назначенного в системе по умолчанию. Чтобы записывался другой микрофон, назначьте его устройством ввода по умолчанию в настройках звука.",
  systemOnly: "Сейчас выбран режим «Только системный звук» — микрофон не попадёт в запись.",
});

async function readAudioInputs(): Promise<AudioInputDevice[]> {
  const devices = (await navigator.mediaDevices?.enumerateDevices?.()) ?? [];
  return devices.filter((d) => d.kind === "audioinput").map((d) => ({ deviceId: d.deviceId, label: d.label }));
}

function browserMicEnv(macOs: boolean): MicTestEnv {
  const media = typeof navigator !== "undefined" ? navigator.mediaDevices : undefined;
  return {
    getUserMedia: media?.getUserMedia ? (c) => media.getUserMedia(c) : undefined,
    audioInputs: readAudioInputs,
    createContext: () => new AudioContext() as unknown as MeterContext,
    timers: {
      setInterval: (fn, ms) => window.setInterval(fn, ms),
      clearInterval: (h) => window.clearInterval(h as number),
    },
    macOs,
  };
}

function ChoiceDropdown({ icon, text, choices, chosen, onChoose, testId }: {
  icon: ReactNode;
  text: string;
  choices: Choice[];
  chosen: string;
  onChoose(value: string): void;
  testId: string;
}) {
  return (
    <Dropdown
      panelClassName="w-full"
      trigger={(open) => (
        <button
          type="button"
          aria-expanded={open}
          data-testid={testId}
          className="flex h-9 w-full items-center gap-2 rounded-md border border-input bg-background px-3 text-left text-sm hover:bg-accent"
        >
          {icon}
          <span className="min-w-0 flex-1 truncate">{text}</span>
          <ChevronDown size={14} className="shrink-0 text-muted-foreground" />
        </button>
      )}
    >
      {(close) =>
        choices.map((c) => (
          <DropdownItem
            key={c.value || "default"}
            active={c.value === chosen}
            onClick={() => {
              onChoose(c.value);
              close();
            }}
          >
            <span className="min-w-0 flex-1 truncate">{c.label}</span>
            {c.value === chosen && <Check size={14} className="shrink-0" />}
          </DropdownItem>
        ))
      }
    </Dropdown>
  );
}

export function RecordingStep({ settings, updateSetting, macOs }: { settings: Settings; updateSetting: UpdateSetting; macOs: boolean }) {
  const T = RECORDING_TEXTS;
  const set = save(updateSetting);
  const [displays, setDisplays] = useState<NativeDisplay[]>([]);
  const [inputs, setInputs] = useState<AudioInputDevice[]>([]);

  useEffect(() => {
    if (!isInShell()) return;
    let alive = true;
    nativeRecordingApi.probe().then(
      (probe) => alive && setDisplays(Array.isArray(probe?.displays) ? probe.displays : []),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);

  useEffect(() => {
    let alive = true;
    const read = () =>
      void readAudioInputs().then(
        (list) => alive && setInputs(list),
        () => {},
      );
    read();
    navigator.mediaDevices?.addEventListener?.("devicechange", read);
    return () => {
      alive = false;
      navigator.mediaDevices?.removeEventListener?.("devicechange", read);
    };
  }, []);

  return (
    <div className="space-y-3">
      <Block title={T.displayTitle}>
        <p className="mb-2 text-xs text-muted-foreground">{T.displayText}</p>
        <ChoiceDropdown
          testId="display-choice"
          icon={<Monitor size={14} className="shrink-0 text-muted-foreground" />}
          text={displayButtonText(displays, settings.recordingDisplay)}
          choices={displayChoices(displays)}
          chosen={settings.recordingDisplay}
          onChoose={(v) => set("recordingDisplay", v)}
        />
      </Block>
      <Block title={T.micTitle}>
        <p className="mb-2 text-xs text-muted-foreground">{T.micText}</p>
        <ChoiceDropdown
          testId="mic-choice"
          icon={<Mic size={14} className="shrink-0 text-muted-foreground" />}
          text={micButtonText(inputs, settings.micDeviceId)}
          choices={micChoices(inputs)}
          chosen={settings.micDeviceId}
          onChoose={(v) => set("micDeviceId", v)}
        />
        <MicMeter deviceId={settings.micDeviceId} onInputs={setInputs} macOs={macOs} />
        <p className="mt-3 text-xs text-muted-foreground">{macOs ? T.nativeNote : T.nativeNoteOther}</p>
        {settings.audioSource === "system" && <p className="mt-2 text-xs text-[color:var(--warning)]">{T.systemOnly}</p>}
      </Block>
    </div>
  );
}

const BAR_COLOUR = {
  success: "bg-[color:var(--success)]",
  warning: "bg-[color:var(--warning)]",
  error: "bg-destructive",
  off: "bg-muted",
} as const;

export function MicMeter({ deviceId, onInputs, macOs }: { deviceId: string; onInputs(inputs: AudioInputDevice[]): void; macOs: boolean }) {
  const [state, setState] = useState<MicTestState>({ level: 0, error: null });
  const [attempt, setAttempt] = useState(0);
  useEffect(() => startMicTest(browserMicEnv(macOs), deviceId, setState, onInputs), [deviceId, attempt, onInputs, macOs]);
  const bars = meterBars(state.level);
  const signal = hasSignal(state.level);
  return (
    <div className="mt-3 rounded-md border border-border p-3" data-testid="mic-meter">
      <div className="mb-2 flex items-center gap-2">
        <span className="text-xs font-medium">{MIC_TEST_TEXTS.title}</span>
        {!state.error && (
          <span className={cn("text-xs", signal ? "text-[color:var(--success)]" : "text-muted-foreground")} data-testid="mic-signal">
            {signal ? MIC_TEST_TEXTS.signal : MIC_TEST_TEXTS.silent}
          </span>
        )}
      </div>
      <div
        role="meter"
        aria-label={MIC_TEST_TEXTS.meterLabel}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.round(state.level * 100)}
        className="flex h-4 items-end gap-1"
      >
        {bars.map((tone, i) => (
          <span key={i} data-tone={tone} className={cn("h-full flex-1 rounded-sm", BAR_COLOUR[tone])} />
        ))}
      </div>
      {state.error && (
        <div className="mt-2 flex items-center gap-2">
          <p className="flex-1 text-xs text-destructive" role="alert">
            {state.error}
          </p>
          <Button size="sm" variant="outline" onClick={() => setAttempt((n) => n + 1)}>
            <RotateCcw size={14} />
            {MIC_TEST_TEXTS.retry}
          </Button>
        </div>
      )}
    </div>
  );
}
