/**
 * The web view's own speech recognition, listening to the microphone alone. Only reachable
 * when the pages run outside the application (the settings store turns this engine into the
 * online one inside it).
 */
import type { SegmenterEvents, TranscriptionSettings } from "./transcriber";

export const SWITCH_HINT = "Переключитесь на движок «Локальная модель» или «Облако» в «Настройки → Транскрипция».";

export function webSpeechErrorMessage(code: string): string {
  switch (code) {
    case "network":
      return `Web Speech: распознавание недоступно (повторяющаяся ошибка «network»). Во встроенном браузере приложения этот движок не работает — ${SWITCH_HINT} Если вы в обычном браузере — проверьте интернет-соединение.`;
    case "not-allowed":
    case "service-not-allowed":
      return `Web Speech: доступ к распознаванию речи запрещён системой. ${SWITCH_HINT}`;
    case "audio-capture":
      return "Web Speech: микрофон не найден или недоступен. Проверьте настройки аудио.";
    case "language-not-supported":
      return `Web Speech: выбранный язык не поддерживается. ${SWITCH_HINT}`;
    default:
      return `Web Speech: ошибка распознавания («${code}»)`;
  }
}

const FATAL_CODES = new Set(["not-allowed", "service-not-allowed", "audio-capture", "language-not-supported"]);
const NETWORK_ERRORS_TO_STOP = 3;

/** The parts of the web view's recognizer this class uses. */
export interface SpeechRecognitionLike {
  lang: string;
  continuous: boolean;
  interimResults: boolean;
  onresult: ((event: SpeechResultEvent) => void) | null;
  onerror: ((event: { error: string }) => void) | null;
  onend: (() => void) | null;
  start(): void;
  stop(): void;
}

export interface SpeechResultEvent {
  resultIndex: number;
  results: ArrayLike<{ isFinal: boolean; 0: { transcript: string } } & ArrayLike<{ transcript: string }>>;
}

type RecognitionClass = new () => SpeechRecognitionLike;

function recognitionClass(): RecognitionClass | null {
  const w = globalThis as unknown as { SpeechRecognition?: RecognitionClass; webkitSpeechRecognition?: RecognitionClass };
  return w.SpeechRecognition ?? w.webkitSpeechRecognition ?? null;
}

export class WebSpeechRecognizer {
  readonly settings: Pick<TranscriptionSettings, "sttLanguage">;
  readonly events: SegmenterEvents;
  recognition: SpeechRecognitionLike | null = null;
  running = false;
  networkErrors = 0;

  constructor(settings: Pick<TranscriptionSettings, "sttLanguage">, events: SegmenterEvents) {
    this.settings = settings;
    this.events = events;
  }

  start(): void {
    const Recognition = recognitionClass();
    if (!Recognition) {
      this.events.onError?.(`SpeechRecognition не поддерживается в этой среде. ${SWITCH_HINT}`);
      return;
    }
    const r = new Recognition();
    r.lang = this.settings.sttLanguage === "en" ? "en-US" : "ru-RU";
    r.continuous = true;
    r.interimResults = true;
    r.onresult = (event) => this.onResult(event);
    r.onerror = (event) => this.onRecognitionError(event.error);
    r.onend = () => {
      if (!this.running) return;
      try {
        r.start();
      } catch {
        this.running = false;
      }
    };
    this.recognition = r;
    this.running = true;
    r.start();
  }

  private onResult(event: SpeechResultEvent): void {
    this.networkErrors = 0;
    let interim = "";
    for (let i = event.resultIndex; i < event.results.length; i++) {
      const result = event.results[i];
      const transcript = result[0]?.transcript ?? "";
      if (result.isFinal) this.events.onFinal(transcript.trim(), "coach");
      else interim += transcript;
    }
    if (interim.trim() !== "") this.events.onInterim?.(interim.trim());
  }

  private onRecognitionError(code: string): void {
    if (code === "no-speech" || code === "aborted") return;
    if (code === "network") {
      this.networkErrors += 1;
      if (this.networkErrors < NETWORK_ERRORS_TO_STOP) return;
      this.running = false;
    } else if (FATAL_CODES.has(code)) {
      this.running = false;
    }
    this.events.onError?.(webSpeechErrorMessage(code));
  }

  /** The record-trigger means nothing to a recognizer that listens all the time. */
  trigger(): void {}

  stop(): void {
    this.running = false;
    const r = this.recognition;
    this.recognition = null;
    try {
      r?.stop();
    } catch {
      // already stopped
    }
  }
}
