/** The transcription section's choices and what it stores from its text fields. */
import type { SelectOption } from "./recording";

export interface EngineChoice {
  id: "local" | "stt";
  label: string;
  note: string;
}

export const ENGINES: readonly EngineChoice[] = [
  { id: "local", label: "Локальная модель", note: "бесплатно, офлайн, на вашем железе" },
  { id: "stt", label: "Облако (Zenro / сервер)", note: "качественно, тратит токены" },
];

export const LANGUAGE_OPTIONS: readonly SelectOption[] = [
  { value: "ru", label: "Русский" },
  { value: "en", label: "English" },
];

/** Every stored language other than English reads as Russian, the default. */
export const languageLabel = (stored: unknown) => (stored === "en" ? "English" : "Русский");

/** An OpenAI-compatible speech server on this machine, as the field's example. */
export const STT_SERVER_EXAMPLE = "http://127.0.0.1:8000/v1";

export const sttModelHint = (sttBaseUrl: string) =>
  sttBaseUrl !== "" ? "id модели на вашем сервере, напр. Systran/faster-whisper-large-v3" : "напр. openai/whisper-1";

/** The key field belongs to an own server, so it shows once an address is entered. */
export const showsSttKey = (sttBaseUrl: string) => sttBaseUrl !== "";

/** Typed ids, addresses, keys and the transcripts folder are stored without surrounding blanks. */
export const trimmedInput = (text: string) => text.trim();

export const THREAD_SLIDER = { min: 1, max: 8, step: 1 } as const;

export const TRANSCRIPTION_TEXTS = {
  title: "Транскрипция",
  description: "Чем и как распознавать речь.",
  engine: "Движок",
  sttModel: "STT-модель",
  sttServer: "Свой STT-сервер (опционально)",
  sttServerHint: `OpenAI-совместимый эндпоинт — speaches / faster-whisper-server, LM Studio и т.п. Пусто — через Zenro. Пример: ${STT_SERVER_EXAMPLE}`,
  sttKey: "API-ключ STT-сервера",
  sttKeyHint: "большинству локальных серверов не нужен — оставьте пустым",
  sttKeyPlaceholder: "(не обязателен)",
  transcriptsDir: "Папка транскриптов",
  // The default folder is Vantorel/Transcripts inside the user's Documents folder (XDG).
  transcriptsDirHint:
    "После «Стоп» транскрипт сохраняется сюда автоматически. Пусто — папка Vantorel/Transcripts в вашей папке «Документы» (обычно ~/Documents).",
  transcriptsDirPlaceholder: "~/Documents/Vantorel/Transcripts",
  choose: "Выбрать…",
  language: "Основной язык",
  languageHint:
    "GigaAM понимает только русский, Parakeet определяет язык сам. Для облачной расшифровки — просто подсказка модели.",
  voiceModel: "Модель разделения голосов",
  voiceModelHint: "Реплики собеседников помечаются как «Спикер 1/2…» — имя задаётся кликом по подписи в транскрипте.",
  alternates: "Альтернативные модели",
  customDir: "Своя модель (папка)",
  customDirHint:
    "Папка с моделью sherpa-onnx: *encoder*.onnx, *decoder*.onnx, *joiner*.onnx и tokens.txt. Если указана — используется вместо моделей выше.",
  customDirPlaceholder: "~/models/my-model",
  threads: "Потоки CPU fallback",
  // This build's speech runtime has no graphics-card path: the model always runs on the processor.
  threadsHint: "Сколько потоков процессора отдать локальной модели: в этой версии она всегда работает на процессоре.",
} as const;
