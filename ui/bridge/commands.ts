/**
 * One small function per native command, with the argument keys the native side expects.
 * Failures pass through unchanged (the native error string); the only fallbacks are those
 * that let the overlay and notes pages run as a preview in a plain browser.
 */
import type { SessionRecord } from "../session/records";
import { createChannel, invoke, isInShell } from "./ipc";
import type {
  AiStreamRequest,
  AudioInput,
  BugReport,
  ChatReply,
  DiarizeStatus,
  HhCallResult,
  HhOp,
  HotkeyBindings,
  HotkeyFailures,
  KabinetStatus,
  LocalModelInfo,
  LocalSttLoadOptions,
  NativeRecordingRequest,
  NativeRecordingResult,
  NativeRecordingStarted,
  NativeRecordingSupport,
  PlatformInfo,
  QdetectStatus,
  RecordingEngineStatus,
  SecondaryWindowSettings,
  SnipBackdropInfo,
  SnipRect,
  StorageArea,
  StoredNote,
  SystemAudioStarted,
  TranscribeRequest,
} from "./types";

/** Appearance of the overlay and notes windows when no native settings exist (preview). */
export const DEFAULT_SECONDARY_SETTINGS: Readonly<SecondaryWindowSettings> = Object.freeze({
  theme: "system",
  accentColor: "#14b8a6",
  overlayOpacity: 0.6,
  notesOpacity: 1,
  notesFontSize: 14,
  notesBackground: "theme",
  pinnedNoteId: "",
  contentProtection: true,
  opaqueWindow: false,
});

export const secondaryApi = {
  async settings(): Promise<SecondaryWindowSettings> {
    if (!isInShell()) return { ...DEFAULT_SECONDARY_SETTINGS };
    return invoke<SecondaryWindowSettings>("secondary_window_settings");
  },
  async updateSetting(key: string, value: unknown): Promise<void> {
    if (!isInShell()) return;
    await invoke("secondary_update_setting", { key, value });
  },
  loadNotes: () => invoke<StoredNote[]>("notes_load"),
  saveNotes: (notes: StoredNote[]) => invoke<null>("notes_save", { notes }),
};

export const overlayApi = {
  show: () => invoke<null>("show_overlay"),
  hide: () => invoke<null>("hide_overlay"),
  toggle: () => invoke<boolean>("toggle_overlay"),
  setClickThrough: (enabled: boolean) => invoke<null>("set_overlay_click_through", { enabled }),
  isVisible: () => invoke<boolean>("is_overlay_visible"),
  setWindowOpacity: (label: "overlay" | "notes", opacity: number) =>
    invoke<null>("set_window_opacity", { label, opacity }),
};

export const notesWindowApi = {
  toggle: () => invoke<boolean>("toggle_notes_window"),
  isVisible: () => invoke<boolean>("is_notes_window_visible"),
};

export const contentProtectionApi = {
  set: (enabled: boolean) => invoke<null>("set_content_protection", { enabled }),
};

export const logApi = {
  /** Fire and forget: logging never throws and is never awaited. */
  log(message: string): void {
    invoke("log_event", { message }).catch(() => {});
  },
  filePath: () => invoke<string>("log_file_path"),
};

export const closeApi = {
  ack: () => invoke<null>("app_close_ack"),
  quit: () => invoke<null>("app_quit"),
};

export const snipApi = {
  start: () => invoke<null>("start_region_selection"),
  cancel: () => invoke<null>("cancel_region_selection"),
  backdrop: () => invoke<SnipBackdropInfo>("snip_backdrop"),
  finish: ({ x, y, width, height }: SnipRect) => invoke<null>("finish_region_selection", { x, y, width, height }),
  takeLastCapture: () => invoke<string | null>("take_last_capture"),
};

export const hotkeysApi = {
  apply: (bindings: HotkeyBindings) => invoke<HotkeyFailures>("apply_hotkeys", { bindings }),
  failures: () => invoke<HotkeyFailures>("get_hotkey_failures"),
};

export const bugReportApi = {
  send: ({ message, reporter, diagnostics, attachments }: BugReport) =>
    invoke<string>("send_bug_report", {
      message,
      reporter: reporter ?? null,
      diagnostics: diagnostics ?? null,
      attachments: attachments ?? [],
    }),
};

export const storageApi = {
  /** Sends the file's bytes as the raw body; the name travels in the `x-filename` header. */
  async saveRecording(blob: Blob, fileName: string): Promise<string> {
    const bytes = new Uint8Array(await blob.arrayBuffer());
    return invoke<string>("save_recording", bytes, { headers: { "x-filename": fileName } });
  },
  exportReport: (fileName: string, content: string) => invoke<string>("export_report", { fileName, content }),
  saveTranscript: (fileName: string, content: string) => invoke<string>("save_transcript", { fileName, content }),
  reveal: (path: string) => invoke<null>("reveal_in_folder", { path }),
  openDir: (path: string) => invoke<null>("open_dir", { path }),
  usage: () => invoke<StorageArea[]>("storage_usage"),
  clearLogs: () => invoke<null>("storage_clear_logs"),
};

export const recordingEngineApi = {
  status: () => invoke<RecordingEngineStatus | null>("recording_engine_status"),
  download: () => invoke<null>("recording_engine_download"),
};

export const nativeRecordingApi = {
  probe: () => invoke<NativeRecordingSupport>("native_recording_probe"),
  microphones: () => invoke<AudioInput[]>("native_recording_microphones"),
  start: (request: NativeRecordingRequest) => invoke<NativeRecordingStarted>("native_recording_start", { request }),
  stop: () => invoke<NativeRecordingResult>("native_recording_stop"),
  pause: () => invoke<null>("native_recording_pause"),
  resume: () => invoke<null>("native_recording_resume"),
  isActive: () => invoke<boolean>("native_recording_is_active"),
  recover: () => invoke<NativeRecordingResult[]>("native_recording_recover"),
};

export const platformApi = {
  info: () => invoke<PlatformInfo>("platform_info"),
  requestPermission: (id: string) => invoke<boolean>("request_permission", { id }),
  openSettingsPane: (url: string) => invoke<null>("open_settings_pane", { url }),
};

export const systemAudioApi = {
  available: () => invoke<boolean>("system_audio_available"),
  start: () => invoke<SystemAudioStarted>("system_audio_start"),
  stop: () => invoke<null>("system_audio_stop"),
};

export const sessionsApi = {
  save: (record: SessionRecord) => invoke<null>("session_save", { record }),
  list: () => invoke<SessionRecord[]>("session_list"),
  delete: (id: string, deleteVideo: boolean) => invoke<null>("session_delete", { id, deleteVideo }),
};

export const kabinetApi = {
  pair: (code: string) => invoke<{ menteeName: string }>("kabinet_pair", { code }),
  status: () => invoke<KabinetStatus>("kabinet_status"),
  unpair: () => invoke<null>("kabinet_unpair"),
  me: <T = Record<string, unknown>>() => invoke<T>("kabinet_me"),
  upload: <T = Record<string, unknown>>(session: object) => invoke<T>("kabinet_upload", { session }),
  promptShow: (title: string, subtitle: string, stageId: string) =>
    invoke<null>("kabinet_prompt_show", { title, subtitle, stageId }),
  promptHide: () => invoke<null>("kabinet_prompt_hide"),
  hh: <T = unknown>(body?: object | null) => invoke<T>("kabinet_hh", { body: body ?? null }),
};

export const hhApi = {
  open: (show: boolean, login = false) => invoke<null>("hh_open", { show, login }),
  hide: () => invoke<null>("hh_hide"),
  visible: () => invoke<boolean>("hh_visible"),
  call: <T = unknown>(op: HhOp, args: Record<string, unknown> = {}, timeoutMs?: number | null) =>
    invoke<HhCallResult<T>>("hh_call", { op, args, timeoutMs: timeoutMs ?? null }),
  logout: () => invoke<null>("hh_logout"),
};

export const diarizeApi = {
  status: () => invoke<DiarizeStatus>("diarize_status"),
  download: () => invoke<null>("diarize_download"),
  load: () => invoke<null>("diarize_load"),
  reset: () => invoke<null>("diarize_reset"),
  identify: (audioBase64: string) => invoke<number | null>("diarize_identify", { audioBase64 }),
};

export const qdetectApi = {
  status: () => invoke<QdetectStatus>("qdetect_status"),
  download: () => invoke<null>("qdetect_download"),
  load: () => invoke<null>("qdetect_load"),
  unload: () => invoke<null>("qdetect_unload"),
  classify: (text: string) => invoke<boolean>("qdetect_classify", { text }),
};

export const localSttApi = {
  models: () => invoke<LocalModelInfo[]>("local_stt_models"),
  compute: () => invoke<unknown>("local_stt_compute"),
  download: (id: string) => invoke<null>("local_stt_download", { id }),
  load: (options: LocalSttLoadOptions) => invoke<null>("local_stt_load", { ...options }),
  unload: () => invoke<null>("local_stt_unload"),
  transcribe: (audioBase64: string) => invoke<string>("local_stt_transcribe", { audioBase64 }),
};

/**
 * One streamed chat completion: each text delta goes to `onDelta` as it arrives; resolves
 * with the whole reply when the stream has ended. Deltas that arrived before a failure have
 * already been delivered.
 */
export async function aiStream(request: AiStreamRequest, onDelta: (delta: string) => void): Promise<ChatReply> {
  const channel = createChannel<string>(onDelta);
  return invoke<ChatReply>("ai_stream", {
    model: request.model,
    messages: request.messages,
    temperature: request.temperature ?? null,
    maxTokens: request.maxTokens ?? null,
    jsonMode: request.jsonMode ?? false,
    reasoning: request.reasoning ?? null,
    onDelta: channel,
  });
}

export function transcribeAudio({ audioBase64, mime, language, model }: TranscribeRequest): Promise<string> {
  return invoke<string>("transcribe_audio", {
    audioBase64,
    mime: mime ?? null,
    language: language ?? null,
    model: model ?? null,
  });
}

export function aiBalance<T = { amount?: unknown }>(): Promise<T> {
  return invoke<T>("ai_balance");
}
