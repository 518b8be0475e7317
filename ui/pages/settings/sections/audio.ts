/** The audio section's choices: where the sound comes from, how it is cut, which microphone. */
import type { SelectOption } from "./recording";

export const AUDIO_SOURCE_OPTIONS: readonly SelectOption[] = [
  { value: "both", label: "Системный звук + микрофон" },
  { value: "mic", label: "Только микрофон" },
  { value: "system", label: "Только системный звук" },
];

export interface RecordingMode {
  id: "vad" | "hotkey" | "instant";
  label: string;
  /** The hint, naming the Alt key as this system shows it. */
  hint: (alt: string) => string;
}

export const RECORDING_MODES: readonly RecordingMode[] = [
  {
    id: "vad",
    label: "Автоматическая (VAD)",
    hint: () =>
      "Приложение само понимает, когда кто-то начал говорить, записывает речь и заканчивает после паузы. Ничего нажимать не нужно.",
  },
  {
    id: "hotkey",
    label: "Старт / стоп по хоткею",
    hint: (alt) =>
      `${alt}+R начинает фрагмент и заканчивает его вторым нажатием. Пре-ролл добавит несколько секунд до нажатия, чтобы начало фразы не потерялось.`,
  },
  {
    id: "instant",
    label: "Мгновенный захват",
    hint: (alt) =>
      `${alt}+R берёт последние N секунд из фонового буфера и сразу отправляет на расшифровку — для вопроса, который вы только что услышали.`,
  },
];

/** The hint under the mode buttons; none for a stored mode that is not one of the three. */
export function recordingModeHint(mode: unknown, alt: string): string | undefined {
  return RECORDING_MODES.find((m) => m.id === mode)?.hint(alt);
}

/** The microphone field is for sources that take the microphone. */
export const showsMicrophone = (audioSource: unknown) => audioSource !== "system";

export const DEFAULT_MICROPHONE = "По умолчанию";

/** A microphone as the field lists it: its id and the name it reports (possibly empty). */
export interface MicrophoneInput {
  id: string;
  name: string;
}

/** A microphone without a name is shown by the start of its id. */
export const microphoneLabel = (input: MicrophoneInput) => input.name || `Микрофон ${input.id.slice(0, 6)}`;

/** The trigger's text: the stored microphone's name, else "По умолчанию". */
export function microphoneTrigger(inputs: readonly MicrophoneInput[], stored: string): string {
  return inputs.find((i) => i.id === stored)?.name || DEFAULT_MICROPHONE;
}

export const SLIDERS = {
  preRoll: { min: 0, max: 15, step: 1 },
  capture: { min: 5, max: 60, step: 5 },
  chunk: { min: 5, max: 30, step: 1 },
  silence: { min: 0.2, max: 3, step: 0.1 },
} as const;

export const formatSeconds = (v: number) => `${v} сек`;
/** The silence threshold with one decimal; the slider's steps of 0.1 leave binary noise behind. */
export const formatTenths = (v: number) => `${v.toFixed(1)} сек`;
/** A slider value of the silence threshold as the setting keeps it, without the binary noise. */
export const roundTenths = (v: number) => Math.round(v * 10) / 10;

export const AUDIO_TEXTS = {
  title: "Запись звука",
  description: "Выберите, откуда брать звук и как отправлять его на расшифровку.",
  source: "Источник звука",
  sourceHint: "Для созвонов и интервью: в расшифровку попадёт и ваш голос, и звук собеседника.",
  mode: "Режим записи",
  microphone: "Микрофон",
  // Here the native recording takes the chosen microphone itself, so the list is the one the
  // recording understands.
  microphoneHint: "Микрофон для записи и расшифровки. «По умолчанию» — микрофон, выбранный в системе.",
  preRoll: "Длина пре-ролл буфера",
  preRollHint: (alt: string) => `Сколько секунд до нажатия ${alt}+R добавить в начало фрагмента.`,
  capture: "Длина захвата",
  captureHint: (alt: string) => `Сколько секунд аудио взять из буфера при нажатии ${alt}+R.`,
  clearBuffer: "Очищать буфер после захвата",
  clearBufferHint: "Сбрасывать буфер после каждого захвата, чтобы не расшифровывать один и тот же фрагмент повторно.",
  vad: "Детекция речи",
  vadHint: "Отправлять на расшифровку только фрагменты, где кто-то говорит. Выключено — резать поток подряд.",
  chunking: "Разбивать на чанки",
  chunkingHint: "Ограничивать максимальную длину одного фрагмента.",
  chunk: "Длина чанка",
  chunkHint: "Максимальная длительность одного фрагмента, после чего он отправляется на расшифровку.",
  silence: "Порог тишины",
  silenceHint: "Сколько секунд молчания завершают фрагмент в авторежиме (VAD).",
} as const;
