/** Hooks and cards of the local models: status, downloads and their progress. */
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { diarizeApi, localSttApi, qdetectApi, recordingEngineApi } from "../../bridge/commands";
import { AppEvents, onEvent } from "../../bridge/events";
import { isInShell } from "../../bridge/ipc";
import type { DownloadProgress, LocalModelInfo, ModelFileStatus, RecordingEngineStatus } from "../../bridge/types";
import type { Settings } from "../../assistant/settings";
import { Button } from "../../kit/Button";
import { cn } from "../../kit/cn";
import { errorText } from "../../kit/errors";
import { Badge } from "../../kit/form";
import { autoSelectedModel, missingDownloads, progressView, type MissingDownload } from "./models";

type UpdateSetting = <K extends keyof Settings>(key: K, value: Settings[K]) => unknown;

/** Subscribes while mounted; an unmount before the listener is registered still removes it. */
export function useEvent<T>(event: string, handler: (payload: T) => void) {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => {
    let off: (() => void) | null = null;
    let gone = false;
    void onEvent<T>(event, (p) => ref.current(p)).then((unlisten) => {
      if (gone) unlisten();
      else off = unlisten;
    });
    return () => {
      gone = true;
      off?.();
    };
  }, [event]);
}

export function useRecordingEngine() {
  const [status, setStatus] = useState<RecordingEngineStatus | null>(null);
  const refresh = useCallback(async () => {
    if (!isInShell()) return;
    try {
      setStatus(await recordingEngineApi.status());
    } catch {
      setStatus(null);
    }
  }, []);
  useEffect(() => {
    void refresh();
  }, [refresh]);
  return { status, refresh };
}

export function useMissingDownloads(settings: Settings): MissingDownload[] {
  const [models, setModels] = useState<LocalModelInfo[] | null>(null);
  const load = useCallback(async () => {
    if (!isInShell()) return;
    try {
      setModels(await localSttApi.models());
    } catch {
      setModels(null);
    }
  }, []);
  useEffect(() => {
    void load();
  }, [load]);
  useEvent<DownloadProgress>(AppEvents.LocalSttProgress, (p) => {
    if (p?.phase === "ready") void load();
  });
  return missingDownloads(settings, models);
}

export function ProgressLine({ progress }: { progress: DownloadProgress | null | undefined }) {
  const view = progressView(progress);
  return (
    <div className="flex items-center gap-2" data-testid="download-progress">
      <div className="h-1.5 flex-1 overflow-hidden rounded-full bg-muted">
        <div className="h-full rounded-full bg-primary transition-[width]" style={{ width: `${view.width}%` }} />
      </div>
      <span className="shrink-0 text-xs tabular-nums text-muted-foreground">{view.caption}</span>
    </div>
  );
}

const RETRY_TEXT = "ошибка загрузки — попробуйте ещё раз";

export function useSpeechModelCards({ settings, updateSetting }: { settings: Settings; updateSetting: UpdateSetting }) {
  const [models, setModels] = useState<LocalModelInfo[]>([]);
  const [downloads, setDownloads] = useState<Record<string, DownloadProgress>>({});
  const settingsRef = useRef(settings);
  settingsRef.current = settings;
  const updateRef = useRef(updateSetting);
  updateRef.current = updateSetting;

  const load = useCallback(async (autoSelect: boolean) => {
    let list: LocalModelInfo[];
    try {
      list = await localSttApi.models();
    } catch {
      return;
    }
    setModels(list);
    if (!autoSelect) return;
    const id = autoSelectedModel(settingsRef.current, list);
    if (id !== null) void updateRef.current("localSttModelId", id);
  }, []);

  useEffect(() => {
    void load(true);
  }, [load]);
  useEvent<DownloadProgress>(AppEvents.LocalSttProgress, (p) => {
    if (!p) return;
    if (p.id) setDownloads((d) => ({ ...d, [p.id!]: p }));
    if (p.phase === "ready") void load(true);
  });

  const startDownload = useCallback((id: string) => {
    setDownloads((d) => ({ ...d, [id]: { id, phase: "download", received: 0, total: 0, message: "" } }));
    localSttApi.download(id).catch((error) => {
      setDownloads((d) => ({
        ...d,
        [id]: { id, phase: "error", received: 0, total: 0, message: errorText(error) },
      }));
    });
  }, []);

  const ownModel = settings.localSttCustomDir.trim() !== "";
  const renderModelCard = (model: LocalModelInfo): ReactNode => {
    const selected = !ownModel && settings.localSttModelId === model.id;
    const progress = downloads[model.id];
    const busy = progress?.phase === "download" || progress?.phase === "extract";
    return (
      <div
        key={model.id}
        data-testid={`model-card-${model.id}`}
        className={cn("rounded-lg border bg-card", selected ? "border-primary bg-primary/10" : "border-border")}
      >
        <button
          type="button"
          className="flex w-full flex-col gap-1 px-3 py-2 text-left"
          aria-pressed={selected}
          onClick={() => {
            void updateSetting("localSttModelId", model.id);
            if (ownModel) void updateSetting("localSttCustomDir", "");
          }}
        >
          <span className="flex items-center gap-2">
            <span className="text-sm font-medium">{model.label}</span>
            {model.recommended && <Badge>рекомендуем</Badge>}
            {model.downloaded && <Badge tone="success">скачана</Badge>}
            <span className="ml-auto text-xs text-muted-foreground">{model.sizeMb} МБ</span>
          </span>
          <span className="text-xs text-muted-foreground">{model.note}</span>
        </button>
        {!model.downloaded && (
          <div className="border-t border-border px-3 py-2">
            {busy ? (
              <ProgressLine progress={progress} />
            ) : (
              <div className="flex items-center gap-3">
                <Button size="sm" variant="secondary" onClick={() => startDownload(model.id)}>
                  Скачать ({model.sizeMb} МБ)
                </Button>
                {progress?.phase === "error" && (
                  <span className="text-xs text-destructive" title={progress.message}>
                    {RETRY_TEXT}
                  </span>
                )}
              </div>
            )}
          </div>
        )}
      </div>
    );
  };

  return {
    primary: models.filter((m) => m.recommended),
    alternates: models.filter((m) => !m.recommended),
    renderModelCard,
  };
}

interface ModelFileCardSpec {
  status: () => Promise<ModelFileStatus>;
  download: () => Promise<unknown>;
  event: string;
  title: string;
  defaultSizeMb: number;
  missingLine: string;
}

function ModelFileCard({ card }: { card: ModelFileCardSpec }) {
  const [status, setStatus] = useState<ModelFileStatus | null>(null);
  const [progress, setProgress] = useState<DownloadProgress | null>(null);
  const ask = useCallback(() => {
    card.status().then(setStatus, () => {});
  }, [card]);
  useEffect(() => ask(), [ask]);
  useEvent<DownloadProgress>(card.event, (p) => {
    setProgress(p);
    if (p?.phase === "ready") ask();
  });
  const downloaded = status?.downloaded ?? false;
  const size = status?.sizeMb ?? card.defaultSizeMb;
  const downloading = progress?.phase === "download";
  return (
    <div className="rounded-lg border border-border bg-card px-3 py-2" data-testid="model-file-card">
      <div className="flex items-center gap-2">
        <span className="text-sm font-medium">{card.title}</span>
        <span className="ml-auto text-xs text-muted-foreground">{size} МБ</span>
      </div>
      <div className="mt-2">
        {downloaded ? (
          <Badge tone="success">скачана</Badge>
        ) : downloading ? (
          <ProgressLine progress={progress} />
        ) : (
          <div className="flex items-center gap-3">
            <Button size="sm" variant="secondary" onClick={() => void card.download().catch(() => {})}>
              Скачать ({size} МБ)
            </Button>
            {progress?.phase === "error" && (
              <span className="text-xs text-destructive" title={progress.message}>
                {RETRY_TEXT}
              </span>
            )}
          </div>
        )}
      </div>
      {!downloaded && !downloading && <p className="mt-2 text-xs text-[color:var(--warning)]">{card.missingLine}</p>}
    </div>
  );
}

const VOICE_SPEC: ModelFileCardSpec = {
  status: () => diarizeApi.status(),
  download: () => diarizeApi.download(),
  event: AppEvents.DiarizeProgress,
  title: "Модель голосов (3D-Speaker)",
  defaultSizeMb: 68,
  missingLine: "Модель не скачана — реплики будут без разметки спикеров.",
};

const DETECTOR_SPEC: ModelFileCardSpec = {
  status: () => qdetectApi.status(),
  download: () => qdetectApi.download(),
  event: AppEvents.QdetectProgress,
  title: "Модель детектора (Qwen2.5-0.5B)",
  defaultSizeMb: 420,
  missingLine: "Пока модель не скачана, вопросы ловит встроенная эвристика.",
};

export function VoiceModelCard() {
  return <ModelFileCard card={VOICE_SPEC} />;
}

export function DetectorModelCard() {
  return <ModelFileCard card={DETECTOR_SPEC} />;
}
