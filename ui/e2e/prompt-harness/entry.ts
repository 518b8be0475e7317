/**
 * The hint, answer and question modules as one script for the native tests: evaluated inside
 * a page of the real application, it puts them on `window.__promptHarness`, so the tests drive
 * them against the real `ai_stream` and `qdetect_classify` through the page's own bridge.
 */
import { qdetectApi } from "../../bridge/commands";
import { invoke } from "../../bridge/ipc";
import { errorText } from "../../kit/errors";
import { failedAnswerText, requestAnswer } from "../../assistant/answers";
import { HINT_SYSTEM_PROMPT, requestHints } from "../../assistant/hints";
import { ANSWER_SYSTEM_PROMPT } from "../../assistant/answers";
import { detectQuestion, enoughContext, looksLikeQuestion, questionCandidates } from "../../audio/questions";
import { HintScheduler } from "../../audio/hintScheduler";

const harness = {
  HINT_SYSTEM_PROMPT,
  ANSWER_SYSTEM_PROMPT,
  requestHints,
  requestAnswer,
  failedAnswerText,
  detectQuestion,
  looksLikeQuestion,
  questionCandidates,
  enoughContext,
  HintScheduler,
  qdetectApi,
  invoke,
  errorText,
};

declare global {
  interface Window {
    __promptHarness?: typeof harness;
  }
}

window.__promptHarness = harness;
