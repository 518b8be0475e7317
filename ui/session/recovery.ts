/** Recordings that a crash interrupted become history entries when the control panel loads. */
import type { NativeRecordingResult } from "../bridge/types";
import type { SessionRecord } from "./records";
import { parseStemTime } from "./report";
import { LOG, TEXT } from "./texts";

export interface RecoveryDeps {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  now(): number;
  log(message: string): void;
}

export interface RecoveryOutcome {
  notice: string | null;
  error: string | null;
}

/** Records started this close to a recording's time stamp are taken to be its session. */
export const STEM_MATCH_MS = 15_000;

function errorString(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** The stored session a recovered recording belongs to, or undefined. */
export function matchRecoveredSession(
  result: Pick<NativeRecordingResult, "id">,
  records: SessionRecord[],
): SessionRecord | undefined {
  const byDraft = records.find((r) => r.draft === true && r.recordingId === result.id);
  if (byDraft) return byDraft;
  const stem = parseStemTime(result.id);
  if (stem === null) return undefined;
  return records.find(
    (r) => !r.videoPath && !r.recordingId && Math.abs(r.startedAtMs - stem) < STEM_MATCH_MS,
  );
}

const isAudioOnly = (path: string) => path.toLowerCase().endsWith(".m4a");

export async function recoverInterruptedRecordings(deps: RecoveryDeps): Promise<RecoveryOutcome> {
  let results: NativeRecordingResult[];
  try {
    results = (await deps.invoke<NativeRecordingResult[]>("native_recording_recover")) ?? [];
  } catch {
    return { notice: null, error: null };
  }
  const usable = results.filter((r) => r.sizeBytes > 0);
  const failed = results.filter((r) => !(r.sizeBytes > 0));

  if (usable.length > 0) {
    let records: SessionRecord[] = [];
    try {
      records = (await deps.invoke<SessionRecord[]>("session_list")) ?? [];
    } catch {
      records = [];
    }
    for (const result of usable) {
      const found = matchRecoveredSession(result, records);
      let record: SessionRecord;
      if (found) {
        record = { ...found, videoPath: result.path, recovered: true, recordingId: result.id };
      } else {
        const now = deps.now();
        record = {
          id: result.id,
          startedAtMs: parseStemTime(result.id) ?? now,
          endedAtMs: now,
          durationSec: 0,
          title: isAudioOnly(result.path) ? TEXT.recoveredAudioTitle : TEXT.recoveredVideoTitle,
          videoPath: result.path,
          context: "",
          notes: "",
          reportMd: "",
          transcript: [],
          suggestions: [],
          answers: [],
          speakerNames: {},
          recovered: true,
          recordingId: result.id,
          // Not in every older entry, but the record type (and the history page) expects them.
          spendRub: 0,
          kabinetStageId: null,
        };
      }
      try {
        await deps.invoke("session_save", { record });
        // A later result must not match the same session again by its start time.
        if (found) records = records.map((r) => (r === found ? record : r));
      } catch (error) {
        deps.log(LOG.recoverySaveFailed(result.id, errorString(error)));
      }
    }
  }

  let notice: string | null = null;
  if (usable.length > 0) {
    const suffix = usable.some((r) => isAudioOnly(r.path)) ? TEXT.recoveredAudioOnly : "";
    notice = usable.length === 1 ? TEXT.recoveredOne(suffix) : TEXT.recoveredMany(usable.length, suffix);
  }
  const error =
    failed.length > 0
      ? failed.map((r) => TEXT.recoveryFailed(r.id, r.error || TEXT.recoveryUnknown)).join("\n")
      : null;
  return { notice, error };
}
