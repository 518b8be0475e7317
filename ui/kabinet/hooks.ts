/** Thin React hooks over the cabinet link and the planner: they wire timers and re-render, nothing else. */
import { useEffect, useMemo, useRef, useSyncExternalStore } from "react";
import type { SessionRecord } from "../session/records";
import type { KabinetLinkController, KabinetState } from "./link";
import type { AutoApplyPlanner, PlannerState } from "./planner";
import type { KabinetAccount } from "./types";

export interface KabinetApi extends KabinetState {
  pair(code: string): Promise<void>;
  unpair(): Promise<void>;
  refresh(): Promise<void>;
}

export interface UseKabinet {
  state: KabinetApi;
  meRef: { readonly current: KabinetAccount | null };
  connectedRef: { readonly current: boolean };
  upload(record: SessionRecord): Promise<{ attached: boolean } | null>;
}

/** Runs the link while mounted; `sessionIdle` is read at each prompt check. */
export function useKabinet(link: KabinetLinkController, sessionIdle: () => boolean): UseKabinet {
  const idle = useRef(sessionIdle);
  idle.current = sessionIdle;
  useEffect(() => {
    link.start(() => idle.current());
    return () => link.stop();
  }, [link]);
  const state = useSyncExternalStore(link.subscribe, link.getState);
  const refs = useMemo(
    () => ({
      meRef: {
        get current() {
          return link.meRef;
        },
      },
      connectedRef: {
        get current() {
          return link.connectedRef;
        },
      },
      upload: link.upload,
    }),
    [link],
  );
  return useMemo(
    () => ({ state: { ...state, pair: link.pair, unpair: link.unpair, refresh: link.refresh }, ...refs }),
    [state, refs, link],
  );
}

export interface HhApi extends PlannerState {
  login(): Promise<void>;
  openWindow(): Promise<void>;
  logout(): Promise<void>;
}

/** Runs the planner while mounted and the cabinet is connected. */
export function useAutoApply(planner: AutoApplyPlanner, connected: boolean): HhApi {
  useEffect(() => {
    planner.setConnected(connected);
  }, [planner, connected]);
  useEffect(() => () => planner.dispose(), [planner]);
  const state = useSyncExternalStore(planner.subscribe, planner.getState);
  return useMemo(
    () => ({ ...state, login: planner.login, openWindow: planner.openWindow, logout: planner.logout }),
    [state, planner],
  );
}
