import { createContext, useContext, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from "react";
import { closingMessage, type SessionEngine, type SessionState } from "./engine";
import { TEXT } from "./texts";

/** The session state with every operation the pages may call. */
export type SessionApi = SessionState &
  Pick<
    SessionEngine,
    | "start"
    | "stop"
    | "togglePause"
    | "triggerCapture"
    | "requestSuggestions"
    | "expandLastQuestion"
    | "clearTranscript"
    | "clearFeed"
    | "submitAsk"
    | "captureSnip"
    | "clearPendingSnips"
    | "renameSpeaker"
    | "setActiveSlot"
    | "setAutoSuggest"
    | "setSessionNotes"
    | "setCallContext"
    | "toggleOverlay"
    | "setClickThrough"
    | "setContentProtection"
    | "updateSetting"
    | "reloadSettings"
    | "refreshHotkeyFailures"
    | "refreshMicDevices"
    | "revealSaved"
    | "dismissError"
  >;

const SessionContext = createContext<SessionApi | null>(null);

function operations(e: SessionEngine) {
  return {
    start: e.start,
    stop: e.stop,
    togglePause: e.togglePause,
    triggerCapture: e.triggerCapture,
    requestSuggestions: e.requestSuggestions,
    expandLastQuestion: e.expandLastQuestion,
    clearTranscript: e.clearTranscript,
    clearFeed: e.clearFeed,
    submitAsk: e.submitAsk,
    captureSnip: e.captureSnip,
    clearPendingSnips: e.clearPendingSnips,
    renameSpeaker: e.renameSpeaker,
    setActiveSlot: e.setActiveSlot,
    setAutoSuggest: e.setAutoSuggest,
    setSessionNotes: e.setSessionNotes,
    setCallContext: e.setCallContext,
    toggleOverlay: e.toggleOverlay,
    setClickThrough: e.setClickThrough,
    setContentProtection: e.setContentProtection,
    updateSetting: e.updateSetting,
    reloadSettings: e.reloadSettings,
    refreshHotkeyFailures: e.refreshHotkeyFailures,
    refreshMicDevices: e.refreshMicDevices,
    revealSaved: e.revealSaved,
    dismissError: e.dismissError,
  };
}

/** Covers the whole window while a close request finishes the session. */
function ClosingScreen({ status }: { status: SessionState["status"] }) {
  return (
    <div
      data-testid="closing-screen"
      className="fixed inset-0 z-[200] flex items-center justify-center bg-background/95 text-sm text-muted-foreground"
    >
      {closingMessage(status)}
    </div>
  );
}

/** Holds the one session of the main window; every page below reads it through `useSession`. */
export function SessionProvider({ engine: make, children }: { engine: () => SessionEngine; children?: ReactNode }) {
  const [engine] = useState(make);
  useEffect(() => {
    void engine.mount();
    return () => engine.dispose();
  }, [engine]);
  const state = useSyncExternalStore(engine.subscribe, engine.getState);
  const ops = useMemo(() => operations(engine), [engine]);
  const value = useMemo<SessionApi>(() => ({ ...state, ...ops }), [state, ops]);
  return (
    <SessionContext.Provider value={value}>
      {children}
      {state.closing && <ClosingScreen status={state.status} />}
    </SessionContext.Provider>
  );
}

export function useSession(): SessionApi {
  const value = useContext(SessionContext);
  if (!value) throw new Error(TEXT.useSessionOutside);
  return value;
}
