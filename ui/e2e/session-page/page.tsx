/**
 * The real control panel, session engine and session page, with the capture, recognizer, level
 * meter and assistant replaced by a script the browser test drives through `window.__sessionScript`.
 * Commands and events still go through the page object (the fake one in the tests).
 */
import { getPlatformInfo } from "../../audio/platform";
import { isInShell } from "../../bridge/ipc";
import { mountPage } from "../../kit/mount";
import { ControlPanelApp } from "../../pages/frame/ControlPanelApp";
import { SessionProvider } from "../../pages/session";
import type { SessionEngine } from "../../session/engine";
import { realSessionModules } from "../../session/modules";
import type { AudioLevels, LiveCapture, TranscriberEvents } from "../../session/ports";
import { createSessionEngine } from "../../session/wiring";

export interface SessionScript {
  /** A final line from the recognizer. */
  say(speaker: "coach" | "student", text: string, voice?: number): void;
  interim(text: string): void;
  /** The next hint batch and answer the assistant gives. */
  hints: string[];
  answer: string;
  /** Whether the level meter is running. */
  metering(): boolean;
}

declare global {
  interface Window {
    __sessionScript?: SessionScript;
  }
}

let events: TranscriberEvents | null = null;
let meter: ReturnType<typeof setInterval> | null = null;
const usage = { cost_rub: 0.42, prompt_tokens: 3200, prompt_tokens_details: { cached_tokens: 2100 } };

const script: SessionScript = {
  say(speaker, text, voice) {
    events?.onSegment?.("sent");
    events?.onSegment?.("done");
    events?.onInterim?.("");
    events?.onFinal(text, speaker, voice ?? null);
  },
  interim(text) {
    events?.onInterim?.(text);
  },
  hints: ["Расскажите про замыкания на примере счётчика", "Упомяните утечки памяти в обработчиках"],
  answer: "**Замыкание** — функция вместе с переменными места, где её создали.\n- счётчик через `makeCounter`\n- приватные данные модуля",
  metering: () => meter !== null,
};
window.__sessionScript = script;

const modules = realSessionModules();
modules.audio = {
  ...modules.audio,
  startNativeCapture: async (): Promise<LiveCapture> => ({
    nativeRecording: {
      id: "2026-12-17_10-00-00",
      backend: "x11",
      videoPath: "/home/u/Видео/Vantorel/2026-12-17_10-00-00.mp4",
      manifestPath: "/home/u/Видео/Vantorel/2026-12-17_10-00-00.json",
      encoder: "libx264",
      width: 1280,
      height: 720,
      audioPaths: [],
      hasSystemAudio: true,
      hasMicAudio: true,
    },
    recordingStream: null,
    hasSystemAudio: true,
    systemAnalyser: null,
    micAnalyser: null,
    stop() {},
  }),
  startLevelMeter: (_analysers, onLevels: (levels: AudioLevels) => void) => {
    let t = 0;
    meter = setInterval(() => {
      t += 1;
      onLevels({ system: 0.15 + 0.6 * Math.abs(Math.sin(t * 0.7)), mic: 0.1 + 0.45 * Math.abs(Math.sin(t * 1.3)) });
    }, 100);
    return () => {
      if (meter !== null) clearInterval(meter);
      meter = null;
    };
  },
};
modules.createTranscriber = (_capture, _settings, e) => {
  events = e;
  return { start() {}, stop() {}, trigger() {} };
};
modules.assistant = {
  ...modules.assistant,
  requestHints: async (_slot, _context, onPartial) => {
    onPartial?.(script.hints.slice(0, 1));
    return { questions: [...script.hints], summary: "", usage };
  },
  requestAnswer: async (_slot, _question, _images, _context, onText) => {
    onText?.(script.answer);
    return { text: script.answer, usage };
  },
};

let engine: SessionEngine | null = null;
if (isInShell()) void getPlatformInfo();
mountPage(
  <SessionProvider engine={() => (engine ??= createSessionEngine(modules))}>
    <ControlPanelApp />
  </SessionProvider>,
);
