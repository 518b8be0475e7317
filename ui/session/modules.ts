/**
 * The session's real live-audio, recognizer, question-rule and prompt modules, as the control
 * panel runs them.
 */
import { requestAnswer, IMAGE_DEFAULT_QUESTION } from "../assistant/answers";
import { requestHints } from "../assistant/hints";
import { startNativeCapture, startWebViewCapture } from "../audio/capture";
import { HintScheduler } from "../audio/hintScheduler";
import { startLevelMeter } from "../audio/levels";
import { peekPlatformInfo } from "../audio/platform";
import { accumulationDue, detectQuestion, enoughContext, withinBudget } from "../audio/questions";
import { WebViewRecorder, downloadBlob, recordingExtension, webViewVideoBitrate } from "../audio/recorder";
import { createTranscriber } from "../audio/segmenter";
import type { KabinetLink } from "./ports";
import type { SessionModules } from "./wiring";

export function realSessionModules(kabinet?: KabinetLink): SessionModules {
  return {
    platform: { peek: peekPlatformInfo },
    audio: {
      startNativeCapture: (options) => startNativeCapture(options),
      startWebViewCapture: (options) => startWebViewCapture(options),
      createRecorder: () => new WebViewRecorder(),
      webViewVideoBitrate,
      recordingExtension,
      downloadBlob,
      startLevelMeter: (analysers, onLevels) =>
        startLevelMeter(
          analysers as { systemAnalyser: AnalyserNode | null; micAnalyser: AnalyserNode | null },
          onLevels,
        ),
    },
    // The engine hands back the capture that the audio module itself started.
    createTranscriber: (capture, settings, events) =>
      createTranscriber(capture as unknown as Parameters<typeof createTranscriber>[0], settings, events),
    rules: {
      withinBudget,
      enoughContext,
      accumulationDue,
      detectQuestion: (lines, detector) => detectQuestion(lines, detector),
      createScheduler: (deps) => new HintScheduler(deps),
    },
    assistant: {
      requestHints: (slot, context, onPartial) => requestHints(slot, context, onPartial),
      requestAnswer: (slot, question, images, context, onText) => requestAnswer(slot, question, images, context, onText),
      imageDefaultQuestion: IMAGE_DEFAULT_QUESTION,
    },
    ...(kabinet ? { kabinet } : {}),
  };
}
