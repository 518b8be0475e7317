/**
 * A finished speech segment to at most one transcript line: WAV, Base64, the chosen engine,
 * the silence and language filters, and a voice number for the other side.
 */
import { diarizeApi, localSttApi, transcribeAudio } from "../bridge/commands";
import type { TranscribeRequest } from "../bridge/types";
import { errorText } from "../kit/errors";
import type { Speaker } from "../session/records";
import { isHallucination, isWrongLanguage } from "./filters";
import { WORK_RATE } from "./resampler";
import { bytesToBase64, encodeWav16 } from "./wav";

/** Segments shorter than 450 ms are never sent: recognizers invent text on them or fail. */
export const MIN_SEGMENT_SAMPLES = 7200;

export type SegmentKind = "sent" | "done" | "empty" | "error";

/** The segmenter's callbacks to the session engine; all optional but `onFinal`. */
export interface SegmenterEvents {
  onFinal: (text: string, speaker: Speaker, voice?: number) => void;
  onActivity?: (active: boolean, speaker: Speaker) => void;
  onInterim?: (text: string) => void;
  onError?: (text: string) => void;
  onVad?: (on: boolean) => void;
  onSegment?: (kind: SegmentKind) => void;
  onNoiseFloor?: (speaker: Speaker, level: number) => void;
}

export interface TranscriptionSettings {
  transcriptionEngine: "local" | "stt" | "webspeech";
  sttLanguage: string;
  sttModel: string;
}

/** The native commands a transcription uses; tests put fakes in their place. */
export interface SpeechCommands {
  localTranscribe(audioBase64: string): Promise<string>;
  onlineTranscribe(request: TranscribeRequest): Promise<string>;
  identifyVoice(audioBase64: string): Promise<number | null>;
}

export const NATIVE_SPEECH_COMMANDS: SpeechCommands = {
  localTranscribe: (audioBase64) => localSttApi.transcribe(audioBase64),
  onlineTranscribe: (request) => transcribeAudio(request),
  identifyVoice: (audioBase64) => diarizeApi.identify(audioBase64),
};

/** The Base64 WAV file of 16 kHz segment samples. */
export function segmentWavBase64(samples: Float32Array): string {
  return bytesToBase64(encodeWav16(samples, WORK_RATE));
}

function passes(text: string, language: string): boolean {
  return text !== "" && !isHallucination(text) && !isWrongLanguage(text, language);
}

/** A command's answer as trimmed text; anything but a string is no text. */
function answerText(answer: unknown): string {
  return typeof answer === "string" ? answer.trim() : "";
}

async function recognise(audioBase64: string, settings: TranscriptionSettings, commands: SpeechCommands): Promise<string> {
  if (settings.transcriptionEngine === "local") return answerText(await commands.localTranscribe(audioBase64));
  return answerText(
    await commands.onlineTranscribe({
      audioBase64,
      mime: "audio/wav",
      language: settings.sttLanguage,
      model: settings.sttModel,
    }),
  );
}

async function voiceOf(audioBase64: string, commands: SpeechCommands): Promise<number | undefined> {
  try {
    const voice = await commands.identifyVoice(audioBase64);
    return typeof voice === "number" && Number.isInteger(voice) && voice >= 0 ? voice : undefined;
  } catch {
    return undefined;
  }
}

/**
 * The newest final transcription's stages on the page's timeline, for the question-to-hint bench:
 * handed on (the segment's end was decided in the same task), text back, line given to the engine.
 * One mark of each name is kept, so a long session does not pile them up.
 */
export const STAGE_MARKS = { sent: "segment:sent", recognised: "segment:recognised", final: "segment:final" } as const;

function stageMark(name: string): void {
  if (typeof performance === "undefined" || typeof performance.mark !== "function") return;
  performance.clearMarks(name);
  performance.mark(name);
}

/** Timings of one final transcription in milliseconds (page clock), for the latency bench. */
export interface TranscribeTimings {
  wav: number;
  recognise: number;
  filters: number;
}

/**
 * Final transcription of one segment. Never rejects: failures reach the engine as
 * `onSegment("error")` and `onError`, and the segment is not retried.
 */
export async function transcribeSegment(
  samples: Float32Array,
  speaker: Speaker,
  settings: TranscriptionSettings,
  events: SegmenterEvents,
  commands: SpeechCommands = NATIVE_SPEECH_COMMANDS,
  timings?: (t: TranscribeTimings) => void,
): Promise<void> {
  if (samples.length < MIN_SEGMENT_SAMPLES) return;
  stageMark(STAGE_MARKS.sent);
  try {
    events.onSegment?.("sent");
    const t0 = performance.now();
    const audioBase64 = segmentWavBase64(samples);
    const t1 = performance.now();
    const text = await recognise(audioBase64, settings, commands);
    const t2 = performance.now();
    stageMark(STAGE_MARKS.recognised);
    const ok = passes(text, settings.sttLanguage);
    timings?.({ wav: t1 - t0, recognise: t2 - t1, filters: performance.now() - t2 });
    if (!ok) {
      events.onSegment?.("empty");
      return;
    }
    events.onSegment?.("done");
    const voice = speaker === "student" ? await voiceOf(audioBase64, commands) : undefined;
    stageMark(STAGE_MARKS.final);
    events.onFinal(text, speaker, voice);
  } catch (e) {
    events.onSegment?.("error");
    events.onError?.(errorText(e));
  }
}

export const INTERIM_SPEAKER_LABEL: Readonly<Record<Speaker, string>> = { coach: "Вы", student: "Собеседник" };

/**
 * One interim transcription with the local engine; its failures are ignored. The caller keeps
 * the busy mark that allows one in flight.
 */
export async function interimDecodeSegment(
  samples: Float32Array,
  speaker: Speaker,
  settings: TranscriptionSettings,
  events: SegmenterEvents,
  commands: SpeechCommands = NATIVE_SPEECH_COMMANDS,
): Promise<void> {
  if (settings.transcriptionEngine !== "local") return;
  try {
    const text = answerText(await commands.localTranscribe(segmentWavBase64(samples)));
    if (passes(text, settings.sttLanguage)) events.onInterim?.(`${INTERIM_SPEAKER_LABEL[speaker]}: ${text}`);
  } catch {
    // The final transcription of the same segment follows as usual.
  }
}
