/** What the model cards show and what the first-run setup still needs, as plain rules. */
import type { DownloadProgress, LocalModelInfo } from "../../bridge/types";

export interface MissingDownload {
  id: string;
  label: string;
  step: string;
}

export interface ModelSettings {
  transcriptionEngine: string;
  localSttCustomDir: string;
  localSttModelId: string;
}

/** Bytes as whole mebibytes: "512 МБ". */
export function formatMegabytes(bytes: number): string {
  return `${Math.round(bytes / 1_048_576)} МБ`;
}

export interface ProgressView {
  /** 0..100, or null when the size is not known. */
  percent: number | null;
  /** The bar's filled width in per cent. */
  width: number;
  caption: string;
}

export function progressView(progress: DownloadProgress | null | undefined): ProgressView {
  const percent =
    progress && progress.total > 0 ? Math.min(100, Math.round((progress.received / progress.total) * 100)) : null;
  if (progress?.phase === "extract") return { percent, width: 100, caption: "распаковка…" };
  if (percent !== null) return { percent, width: percent, caption: `${percent}% · ${formatMegabytes(progress!.received)}` };
  return { percent, width: 5, caption: "качается…" };
}

export const MISSING_STT: MissingDownload = Object.freeze({
  id: "stt",
  label: "модель распознавания речи",
  step: "transcription",
});

/** The speech model is missing when the local engine is chosen without any model to run. */
export function missingDownloads(settings: ModelSettings, models: LocalModelInfo[] | null): MissingDownload[] {
  if (settings.transcriptionEngine !== "local") return [];
  if (settings.localSttCustomDir.trim() !== "") return [];
  if (!models || models.length === 0) return [];
  if (models.some((m) => m.downloaded)) return [];
  return [MISSING_STT];
}

/**
 * The model to select after a fresh list: the first downloaded one when the selected model is
 * not downloaded; null to keep the selection (an own model folder, or nothing downloaded).
 */
export function autoSelectedModel(settings: ModelSettings, models: LocalModelInfo[]): string | null {
  if (settings.localSttCustomDir.trim() !== "") return null;
  if (models.find((m) => m.id === settings.localSttModelId)?.downloaded) return null;
  return models.find((m) => m.downloaded)?.id ?? null;
}
