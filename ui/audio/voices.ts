/**
 * Voice numbers of the other side's lines: the diarizer numbers each recognised voice, may
 * answer nothing for a short segment, and later merges voices it had told apart.
 */
import type { TranscriptEntry } from "../session/records";

export interface VoiceRemap {
  from: number;
  to: number;
}

/** The voice a line of the other side gets: its own number, else the last one received. */
export function lineVoice(voice: number | undefined, lastVoice: number | undefined): number | undefined {
  return voice ?? lastVoice;
}

/** A `diarize:remap` payload, or null for anything else. */
export function parseVoiceRemap(payload: unknown): VoiceRemap | null {
  const p = payload as { from?: unknown; to?: unknown } | null;
  const whole = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v) && v >= 0;
  return p && whole(p.from) && whole(p.to) ? { from: p.from, to: p.to } : null;
}

export interface VoiceState {
  transcript: TranscriptEntry[];
  speakerNames: Record<string, string>;
  lastVoice: number | undefined;
}

/**
 * Renames voice `from` to `to` everywhere. A name of `from` moves to `to` unless `to` has its
 * own; `namesChanged` says whether the names must be sent to the other windows.
 */
export function applyVoiceRemap(state: VoiceState, { from, to }: VoiceRemap): VoiceState & { namesChanged: boolean } {
  const transcript = state.transcript.some((e) => e.voice === from)
    ? state.transcript.map((e) => (e.voice === from ? { ...e, voice: to } : e))
    : state.transcript;
  const lastVoice = state.lastVoice === from ? to : state.lastVoice;
  const fromKey = String(from);
  if (!Object.prototype.hasOwnProperty.call(state.speakerNames, fromKey)) {
    return { transcript, speakerNames: state.speakerNames, lastVoice, namesChanged: false };
  }
  const speakerNames = { ...state.speakerNames };
  const toKey = String(to);
  if (!speakerNames[toKey]) speakerNames[toKey] = speakerNames[fromKey];
  delete speakerNames[fromKey];
  return { transcript, speakerNames, lastVoice, namesChanged: true };
}
