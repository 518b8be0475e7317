/**
 * Stand-ins for the live-audio, recognizer, question-rule and prompt modules until the page is
 * wired to them: a start ends with its usual error, everything else of the session works.
 */
import type { SessionModules } from "./wiring";

const NOT_CONNECTED = "захват звука ещё не подключён к странице";

const fail = async (): Promise<never> => {
  throw new Error(NOT_CONNECTED);
};

export const UNWIRED_MODULES: SessionModules = {
  platform: { peek: () => null },
  audio: {
    startNativeCapture: fail,
    startWebViewCapture: fail,
    createRecorder: () => {
      throw new Error(NOT_CONNECTED);
    },
    webViewVideoBitrate: () => 0,
    recordingExtension: () => "webm",
    downloadBlob: () => {},
    startLevelMeter: () => () => {},
  },
  createTranscriber: () => {
    throw new Error(NOT_CONNECTED);
  },
  rules: {
    withinBudget: (spent, budget) => budget === 0 || spent < budget,
    enoughContext: () => false,
    accumulationDue: () => false,
    detectQuestion: async () => false,
    createScheduler: () => ({ line() {}, activity() {}, idle() {}, reset() {} }),
  },
  assistant: {
    requestHints: fail,
    requestAnswer: fail,
    imageDefaultQuestion: "",
  },
};
