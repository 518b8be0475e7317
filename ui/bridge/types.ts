/** Records that the native commands answer with or take. */

export type ThemeSetting = "system" | "light" | "dark";
export type NotesBackground = "theme" | "white" | "black" | "yellow" | "green" | "lilac" | "pink" | "blue";

export interface SecondaryWindowSettings {
  theme: ThemeSetting;
  accentColor: string;
  overlayOpacity: number;
  notesOpacity: number;
  notesFontSize: number;
  notesBackground: NotesBackground;
  pinnedNoteId: string;
  contentProtection: boolean;
  opaqueWindow: boolean;
}

export interface StoredNotePage {
  id: string;
  title: string;
  body: string;
}

export interface StoredNote {
  id: string;
  title: string;
  pages: StoredNotePage[];
  updatedAt: number;
}

export interface SnipBackdropInfo {
  opaque: boolean;
  image: string | null;
}

export interface SnipRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Action key → failure message. */
export type HotkeyFailures = Record<string, string>;
/** Action key → accelerator text. */
export type HotkeyBindings = Record<string, string>;

export interface BugReport {
  message: string;
  reporter?: string | null;
  diagnostics?: string | null;
  attachments?: string[];
}

export interface StorageArea {
  id: "videos" | "transcripts" | "history" | "models" | "logs";
  path: string;
  bytes: number;
}

export interface RecordingEngineStatus {
  required: boolean;
  installed: boolean;
  path: string | null;
  managed: boolean;
  downloadMb: number;
  message: string | null;
}

export interface NativeDisplay {
  index: number;
  id: number;
  name: string;
  x: number;
  y: number;
  width: number;
  height: number;
  primary: boolean;
}

export interface NativeRecordingSupport {
  backend: string;
  available: boolean;
  enginePath: string | null;
  encoders: string[];
  displays: NativeDisplay[];
  message: string | null;
}

export interface AudioInput {
  id: string;
  name: string;
  isDefault: boolean;
}

export interface NativeRecordingRequest {
  displayIndex?: number;
  micDeviceId?: string;
  askForSource?: boolean;
  fps: number;
  maxWidth: number;
  maxHeight: number;
  quality: string;
  audioSource?: "both" | "mic" | "system";
  fileStem: string;
  audioCleanup: boolean;
}

export interface NativeRecordingStarted {
  id: string;
  backend: string;
  videoPath: string;
  manifestPath: string;
  encoder: string;
  width: number;
  height: number;
  audioPaths: string[];
  hasSystemAudio: boolean;
  hasMicAudio: boolean;
}

export interface NativeRecordingResult {
  id: string;
  path: string;
  manifestPath: string;
  completed: boolean;
  sizeBytes: number;
  error: string | null;
}

export interface PermissionState {
  id: string;
  granted: boolean | null;
  settingsUrl: string;
}

export interface PlatformInfo {
  os: string;
  nativeRecording: boolean;
  virtualCursor: boolean;
  translated: boolean;
  webviewSystemAudio: boolean;
  sttProvider: string;
  permissions: PermissionState[];
}

export interface SystemAudioStarted {
  sampleRate: number;
  channels: number;
}

export interface KabinetStatus {
  connected: boolean;
  menteeName: string;
}

export type HhOp = "status" | "search" | "vacancy" | "resume" | "preflight" | "apply";

export type HhCallResult<T = unknown> = { ok: true; data: T } | { ok: false; code: string; message: string };

export interface ModelFileStatus {
  downloaded: boolean;
  sizeMb: number;
  path: string;
}
export type DiarizeStatus = ModelFileStatus;
export type QdetectStatus = ModelFileStatus;

export interface LocalModelInfo {
  id: string;
  label: string;
  note: string;
  sizeMb: number;
  recommended: boolean;
  downloaded: boolean;
  path: string;
}

export interface LocalSttLoadOptions {
  modelId?: string;
  dir?: string;
  language: string;
  numThreads: number;
  provider: string;
}

export interface DownloadProgress {
  id?: string;
  phase: "download" | "extract" | "ready" | "error";
  received: number;
  total: number;
  message: string;
}

export interface AudioChunk {
  source: "system" | "mic";
  sampleRate: number;
  channels: number;
  pcmS16le: string;
}

export type ChatContentPart =
  | { type: "text"; text: string; cache_control?: { type: "ephemeral" } }
  | { type: "image_url"; image_url: { url: string } };

export interface ChatMessage {
  role: "system" | "user" | "assistant";
  content: string | ChatContentPart[];
}

export interface ChatReply {
  text: string;
  finish_reason: string | null;
  usage: Record<string, unknown> | null;
}

export interface AiStreamRequest {
  model: string;
  messages: ChatMessage[];
  temperature?: number | null;
  maxTokens?: number | null;
  jsonMode?: boolean;
  reasoning?: unknown;
}

export interface TranscribeRequest {
  audioBase64: string;
  mime?: string | null;
  language?: string | null;
  model?: string | null;
}
