import { useState } from "react";
import { ArrowUp, LoaderCircle } from "lucide-react";
import { cn } from "../../kit/cn";
import type { UpdateState } from "../services/updates";
import { updateBarPercent } from "./whatsNew";

export interface UpdateBarProps {
  state: UpdateState;
  onInstall: () => Promise<void>;
  /** Opens the what's-new dialog; absent when the list is empty. */
  onWhatsNew?: () => void;
  onInstallFailed?: (error: unknown) => void;
}

export function UpdateBar({ state, onInstall, onWhatsNew, onInstallFailed }: UpdateBarProps) {
  const [starting, setStarting] = useState(false);
  if (state.phase === "downloading") {
    return (
      <div className="mx-2 rounded-md bg-primary/10 px-1.5 py-1.5 text-primary" data-testid="update-bar">
        <div className="flex items-center justify-center gap-1 text-[10px] font-medium">
          <LoaderCircle size={11} className="animate-spin" />
          Загрузка
        </div>
        <div className="mt-1 h-0.5 overflow-hidden rounded-full bg-primary/20">
          <div className="h-full rounded-full bg-primary" style={{ width: `${updateBarPercent(state.progress)}%` }} />
        </div>
      </div>
    );
  }
  if (state.phase !== "ready") return null;
  return (
    <div className="mx-2 flex flex-col items-center gap-0.5" data-testid="update-bar">
      <button
        type="button"
        disabled={starting}
        onClick={() => {
          setStarting(true);
          onInstall().catch((error) => {
            setStarting(false);
            onInstallFailed?.(error);
          });
        }}
        className={cn(
          "flex w-full flex-col items-center gap-0.5 rounded-md bg-primary px-1 py-1.5 text-[10px] font-medium text-primary-foreground",
          "hover:bg-primary/90 disabled:opacity-70",
        )}
      >
        {starting ? <LoaderCircle size={14} className="animate-spin" /> : <ArrowUp size={14} />}
        {starting ? "Запуск" : "Обновить"}
      </button>
      {!starting &&
        (onWhatsNew ? (
          <button type="button" title="Что нового" onClick={onWhatsNew} className="text-[10px] text-primary hover:underline">
            v{state.version}
          </button>
        ) : (
          <span className="text-[10px] text-muted-foreground">v{state.version}</span>
        ))}
    </div>
  );
}
