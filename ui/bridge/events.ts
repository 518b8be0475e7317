import { ipcEmit, ipcListen, isInShell } from "./ipc";

/** Every event the pages send or receive, by key. */
export const AppEvents = {
  OverlayVisibility: "overlay:visibility",
  OverlayClickThrough: "overlay:click-through",
  AppContentProtection: "app:content-protection",
  OverlayEditMode: "overlay:edit-mode",
  OverlayPointer: "overlay:pointer",
  SnipBackdrop: "snip:backdrop",
  SnipReady: "snip:ready",
  LocalSttProgress: "local-stt:progress",
  RecordingEngineProgress: "recording-engine:progress",
  DiarizeProgress: "diarize:progress",
  DiarizeRemap: "diarize:remap",
  QdetectProgress: "qdetect:progress",
  NativeAudioChunk: "native-audio-chunk",
  NativeAudioFormatError: "native-audio-format-error",
  NativeRecordingVideoLost: "native-recording:video-lost",
  NativeRecordingVideoRestored: "native-recording:video-restored",
  NativeRecordingVideoUnavailable: "native-recording:video-unavailable",
  NativeRecordingCaptureFailed: "native-recording:capture-failed",
  NativeRecordingAudioLost: "native-recording:audio-lost",
  NativeRecordingAudioRestored: "native-recording:audio-restored",
  NativeRecordingAudioSwitched: "native-recording:audio-switched",
  AppCloseRequested: "app:close-requested",
  SessionSpeakerNames: "session:speaker-names",
  ShortcutToggleClickThrough: "shortcut:toggle-click-through",
  ShortcutModelSlot: "shortcut:model-slot",
  ShortcutRecordTrigger: "shortcut:record-trigger",
  ShortcutExpand: "shortcut:expand",
  SessionTranscript: "session:transcript",
  SessionSuggestionState: "session:suggestion-state",
  SessionNotes: "session:notes",
  SessionStatus: "session:status",
  SessionActiveModel: "session:active-model",
  SessionAppearance: "session:appearance",
  SessionContext: "session:context",
  SessionAnswers: "session:answers",
  SessionInterim: "session:interim",
  SessionSnipAttachment: "session:snip-attachment",
  OverlayRequestSuggestion: "overlay:request-suggestion",
  OverlayToggleAutoSuggest: "overlay:toggle-auto-suggest",
  OverlayRequestSessionState: "overlay:request-session-state",
  OverlayClearTranscript: "overlay:clear-transcript",
  OverlayRequestCapture: "overlay:request-capture",
  OverlayRequestAsk: "overlay:request-ask",
  OverlayRequestSnip: "overlay:request-snip",
  OverlayRequestExpand: "overlay:request-expand",
  OverlayClearSnipAttachment: "overlay:clear-snip-attachment",
  PagePainted: "page:painted",
} as const;

export type AppEventName = (typeof AppEvents)[keyof typeof AppEvents];

const noop = () => {};

/**
 * Listens to an event and hands the handler the payload alone. Resolves to the unsubscribe
 * function; outside the shell it resolves to a no-op and the handler is never called.
 */
export async function onEvent<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void> {
  if (!isInShell()) return noop;
  return ipcListen<T>(event, (envelope) => handler(envelope.payload));
}

/** Emits an event to every window; outside the shell it does nothing. */
export async function emitEvent(event: string, payload?: unknown): Promise<void> {
  if (!isInShell()) return;
  await ipcEmit(event, payload);
}
