/**
 * A complete `useSession` value for page tests: the engine's own initial state, ready, with
 * every action a harmless no-op; a test overrides what it looks at.
 */
import type { SessionApi } from "../session/SessionProvider";
import { SessionHarness } from "./session";

export function sessionApiWith(over: Partial<SessionApi> = {}): SessionApi {
  const state = new SessionHarness().engine.getState();
  const none = () => {};
  const later = async () => {};
  return {
    ...state,
    ready: true,
    start: later,
    stop: later,
    togglePause: later,
    triggerCapture: none,
    requestSuggestions: later,
    expandLastQuestion: later,
    clearTranscript: none,
    clearFeed: none,
    submitAsk: later,
    captureSnip: later,
    clearPendingSnips: none,
    renameSpeaker: none,
    setActiveSlot: none,
    setAutoSuggest: none,
    setSessionNotes: none,
    setCallContext: none,
    toggleOverlay: later,
    setClickThrough: later,
    setContentProtection: later,
    updateSetting: later,
    reloadSettings: later,
    refreshHotkeyFailures: later,
    refreshMicDevices: later,
    revealSaved: none,
    dismissError: none,
    ...over,
  } as SessionApi;
}
