import { useCallback, useEffect, useState } from "react";
import { ChevronRight, Cpu, FileText, HardDrive, History, Loader2, RotateCcw, ScrollText, Trash2, Video, type LucideIcon } from "lucide-react";
import { storageApi } from "../../../bridge/commands";
import type { StorageArea } from "../../../bridge/types";
import { Button } from "../../../kit/Button";
import { SettingsSection } from "../controls";
import {
  canClearArea,
  formatBytes,
  storageAreaLook,
  storageBarSegments,
  STORAGE_TEXTS as T,
  totalBytes,
  type StorageIcon,
} from "./storage";

const ICONS: Record<StorageIcon, LucideIcon> = {
  video: Video,
  transcripts: FileText,
  history: History,
  models: Cpu,
  logs: ScrollText,
  disk: HardDrive,
};

/** The bar: segments start at zero width and grow to their shares once the first list is drawn. */
function UsageBar({ areas }: { areas: StorageArea[] }) {
  const [grown, setGrown] = useState(false);
  useEffect(() => {
    const frame = requestAnimationFrame(() => setGrown(true));
    return () => cancelAnimationFrame(frame);
  }, []);
  return (
    <div
      role="progressbar"
      aria-label={T.barLabel}
      className="flex h-3 w-full overflow-hidden rounded-full bg-muted"
      data-testid="storage-bar"
    >
      {storageBarSegments(areas).map((s) => (
        <div
          key={s.id}
          data-area={s.id}
          className="h-full transition-[width] duration-500"
          style={{ width: grown ? `${s.percent}%` : "0%", backgroundColor: s.color }}
        />
      ))}
    </div>
  );
}

// The row opens its folder; the trash button is a control of its own beside it, not inside
// it, so keyboard and assistive technology reach each one. The open button's hit area spans
// the whole row; the trash button sits above it.
function AreaRow({ area, onClear }: { area: StorageArea; onClear: () => void }) {
  const look = storageAreaLook(area.id);
  const Icon = ICONS[look.icon];
  const open = () => void storageApi.openDir(area.path).catch(() => {});
  return (
    <div
      title={area.path}
      data-area={area.id}
      className="relative flex items-center gap-3 px-3 py-2.5 hover:bg-accent/50 has-[:focus-visible]:bg-accent/50"
    >
      <span
        className="flex size-8 shrink-0 items-center justify-center rounded-lg"
        style={{ color: look.color, backgroundColor: `${look.color}1f` }}
      >
        <Icon className="size-4" aria-hidden />
      </span>
      <button
        type="button"
        data-open-folder
        onClick={open}
        className="min-w-0 flex-1 cursor-pointer text-left after:absolute after:inset-0 focus-visible:outline-none"
      >
        <span className="block text-sm font-medium">{look.label}</span>
        <span className="block truncate text-xs text-muted-foreground">{area.path}</span>
      </button>
      <span className="shrink-0 text-sm tabular-nums text-muted-foreground">{formatBytes(area.bytes)}</span>
      {canClearArea(area) && (
        <button
          type="button"
          aria-label={T.clearTip}
          title={T.clearTip}
          onClick={onClear}
          className="relative z-10 flex size-7 shrink-0 cursor-pointer items-center justify-center rounded-md text-muted-foreground hover:bg-destructive/15 hover:text-destructive"
        >
          <Trash2 className="size-4" aria-hidden />
        </button>
      )}
      <ChevronRight className="size-4 shrink-0 text-muted-foreground" aria-hidden />
    </div>
  );
}

export function StorageSection() {
  const [areas, setAreas] = useState<StorageArea[] | null>(null);
  const load = useCallback(() => {
    storageApi.usage().then(
      (list) => setAreas(Array.isArray(list) ? list : []),
      () => setAreas([]),
    );
  }, []);
  useEffect(load, [load]);
  const clearLogs = () => {
    // During a recording the command refuses; nothing changes on screen then.
    storageApi.clearLogs().then(load, () => {});
  };

  return (
    <SettingsSection
      icon={HardDrive}
      title={T.title}
      description={T.description}
      action={
        <Button variant="ghost" size="sm" title={T.recountTip} onClick={load}>
          <RotateCcw className="size-3.5" aria-hidden />
          {T.recount}
        </Button>
      }
    >
      {areas === null ? (
        <div className="flex items-center gap-2 text-sm text-muted-foreground">
          <Loader2 className="size-4 animate-spin" aria-hidden />
          {T.counting}
        </div>
      ) : (
        <>
          <UsageBar areas={areas} />
          <div className="flex flex-wrap items-center gap-x-4 gap-y-1 text-xs text-muted-foreground">
            {areas.map((a) => {
              const look = storageAreaLook(a.id);
              return (
                <span key={a.id} className="inline-flex items-center gap-1.5">
                  <span className="size-2 rounded-full" style={{ backgroundColor: look.color }} />
                  {look.label}
                </span>
              );
            })}
            <span className="ml-auto font-medium text-foreground">
              {T.total}
              {formatBytes(totalBytes(areas))}
            </span>
          </div>
          <div className="divide-y divide-border overflow-hidden rounded-lg border border-border" data-testid="storage-areas">
            {areas.map((a) => (
              <AreaRow key={a.id} area={a} onClear={clearLogs} />
            ))}
          </div>
        </>
      )}
    </SettingsSection>
  );
}
