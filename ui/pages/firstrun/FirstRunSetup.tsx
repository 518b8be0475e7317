/** The first-run setup: a modal of four steps over the control panel. */
import { useCallback, useEffect, useRef, useState } from "react";
import { AudioLines, KeyRound, ShieldCheck, Video, X, type LucideIcon } from "lucide-react";
import { diarizeApi, localSttApi } from "../../bridge/commands";
import { AppEvents } from "../../bridge/events";
import type { DiarizeStatus, DownloadProgress, LocalModelInfo } from "../../bridge/types";
import type { Settings } from "../../assistant/settings";
import { Button } from "../../kit/Button";
import { cn } from "../../kit/cn";
import { errorText } from "../../kit/errors";
import { useEvent } from "../services/ModelCards";
import type { MissingDownload } from "../services/models";
import { FRAME_TEXTS, frameView, LAST_STEP, stepFor, stepOfFirstMissing, stepTrail, type StepId } from "./firstRun";
import { PermissionsStep, RecordingStep, TranscriptionStep, ZenroStep, type UpdateSetting } from "./steps";
import { usePlatformInfo } from "../../audio/usePlatformInfo";
import { isMacOs } from "../../audio/platform";

export interface FirstRunSetupProps {
  open: boolean;
  settings: Settings;
  updateSetting: UpdateSetting;
  onClose: () => void;
  missing: MissingDownload[];
}

const ICONS: Record<StepId, LucideIcon> = {
  permissions: ShieldCheck,
  transcription: AudioLines,
  zenro: KeyRound,
  recording: Video,
};

export function FirstRunSetup(props: FirstRunSetupProps) {
  // Mounted only while open: each opening starts on the first step with fresh lists, and
  // closing removes the listeners.
  return props.open ? <SetupDialog {...props} /> : null;
}

/** The speech-model list, the voice model's status and the downloads, while the dialog lives. */
function useSetupModels() {
  const [models, setModels] = useState<LocalModelInfo[]>([]);
  const [progress, setProgress] = useState<Record<string, DownloadProgress>>({});
  const [diarize, setDiarize] = useState<DiarizeStatus | null>(null);
  const [diarizeProgress, setDiarizeProgress] = useState<DownloadProgress | null>(null);
  const alive = useRef(true);

  const loadModels = useCallback(() => {
    localSttApi.models().then(
      (list) => alive.current && setModels(Array.isArray(list) ? list : []),
      () => {},
    );
  }, []);
  const loadDiarize = useCallback(() => {
    diarizeApi.status().then(
      (s) => alive.current && setDiarize(s ?? null),
      () => {},
    );
  }, []);

  useEffect(() => {
    alive.current = true;
    loadModels();
    loadDiarize();
    return () => {
      alive.current = false;
    };
  }, [loadModels, loadDiarize]);

  useEvent<DownloadProgress>(AppEvents.LocalSttProgress, (p) => {
    if (!p) return;
    if (p.id) setProgress((all) => ({ ...all, [p.id!]: p }));
    if (p.phase === "ready") loadModels();
  });
  useEvent<DownloadProgress>(AppEvents.DiarizeProgress, (p) => {
    if (!p) return;
    setDiarizeProgress(p);
    if (p.phase === "ready") loadDiarize();
  });

  const downloadModel = useCallback((id: string) => {
    setProgress((all) => ({ ...all, [id]: { id, phase: "download", received: 0, total: 0, message: "" } }));
    localSttApi.download(id).catch((e) => {
      if (alive.current)
        setProgress((all) => ({ ...all, [id]: { id, phase: "error", received: 0, total: 0, message: errorText(e) } }));
    });
  }, []);
  const downloadDiarizer = useCallback(() => {
    setDiarizeProgress({ phase: "download", received: 0, total: 0, message: "" });
    diarizeApi.download().catch((e) => {
      if (alive.current) setDiarizeProgress({ phase: "error", received: 0, total: 0, message: errorText(e) });
    });
  }, []);

  return { models, progress, diarize, diarizeProgress, downloadModel, downloadDiarizer };
}

function SetupDialog({ settings, updateSetting, onClose, missing }: FirstRunSetupProps) {
  const [step, setStep] = useState(0);
  const models = useSetupModels();
  const platform = usePlatformInfo();
  const view = frameView(step, missing);
  const current = stepFor(step, isMacOs(platform));
  const Icon = ICONS[current.id];

  const closable = useRef(view.closable);
  closable.current = view.closable;
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || !closable.current) return;
      // Escape in an open menu closes only the menu.
      if (document.querySelector("[data-testid=first-run] [role=listbox]")) return;
      close.current();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/60 p-4" role="dialog" aria-modal="true" aria-label={current.title} data-testid="first-run">
      <div className="flex max-h-[calc(100vh-2rem)] w-full max-w-3xl flex-col rounded-xl border border-border bg-card text-card-foreground shadow-xl">
        <div className="flex items-start gap-3 border-b border-border px-5 py-4">
          <div className="flex size-10 shrink-0 items-center justify-center rounded-lg bg-primary/15 text-primary">
            <Icon size={20} />
          </div>
          <div className="min-w-0 flex-1">
            <ol className="flex flex-wrap items-center gap-x-1.5 text-xs text-muted-foreground" aria-label="Шаги настройки" data-testid="step-trail">
              {stepTrail(step).map((s, i) => (
                <li key={s.text} className="flex items-center gap-1.5" aria-current={s.current ? "step" : undefined}>
                  {i > 0 && <span aria-hidden>→</span>}
                  <span className={cn(s.current && "font-medium text-primary")}>{s.text}</span>
                </li>
              ))}
            </ol>
            <h2 className="mt-1 text-base font-semibold">{current.title}</h2>
            <p className="mt-0.5 text-sm text-muted-foreground">{current.description}</p>
          </div>
          {view.closable && (
            <Button variant="ghost" size="icon" className="size-8 shrink-0" aria-label={FRAME_TEXTS.close} title={FRAME_TEXTS.close} onClick={onClose}>
              <X size={16} />
            </Button>
          )}
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4" data-step={current.id}>
          {current.id === "permissions" && <PermissionsStep macOs={isMacOs(platform)} />}
          {current.id === "transcription" && <TranscriptionStep settings={settings} updateSetting={updateSetting} {...models} />}
          {current.id === "zenro" && <ZenroStep settings={settings} updateSetting={updateSetting} />}
          {current.id === "recording" && <RecordingStep settings={settings} updateSetting={updateSetting} macOs={isMacOs(platform)} />}
        </div>
        <div className="flex items-center gap-3 border-t border-border px-5 py-3">
          <div className="min-w-0 flex-1">
            {view.left.kind === "back" ? (
              <Button variant="ghost" size="sm" onClick={() => setStep((s) => Math.max(0, s - 1))}>
                {FRAME_TEXTS.back}
              </Button>
            ) : (
              <p className={cn("text-xs", view.left.kind === "missing" ? "text-[color:var(--warning)]" : "text-muted-foreground")} data-testid="first-run-note">
                {view.left.text}
              </p>
            )}
          </div>
          {view.right === "next" && (
            <Button size="sm" onClick={() => setStep((s) => Math.min(LAST_STEP, s + 1))}>
              {FRAME_TEXTS.next}
            </Button>
          )}
          {view.right === "toDownload" && (
            <Button size="sm" onClick={() => setStep((s) => stepOfFirstMissing(missing, s))}>
              {FRAME_TEXTS.toDownload}
            </Button>
          )}
          {view.right === "done" && (
            <Button size="sm" onClick={onClose}>
              {FRAME_TEXTS.done}
            </Button>
          )}
        </div>
      </div>
    </div>
  );
}
