/** Publishes the cabinet link (`kabinet`) and the planner (`hh`) to the settings panels. */
import { createContext, useContext, type ReactNode } from "react";
import type { KabinetLinkController } from "./link";
import type { AutoApplyPlanner } from "./planner";
import { useAutoApply, useKabinet, type HhApi, type KabinetApi } from "./hooks";

export interface KabinetContextValue {
  kabinet: KabinetApi;
  hh: HhApi;
}

const KabinetContext = createContext<KabinetContextValue | null>(null);

export function KabinetProvider({
  link,
  planner,
  sessionIdle,
  children,
}: {
  link: KabinetLinkController;
  planner: AutoApplyPlanner;
  sessionIdle: () => boolean;
  children?: ReactNode;
}) {
  const kabinet = useKabinet(link, sessionIdle);
  const hh = useAutoApply(planner, kabinet.state.connected);
  return <KabinetContext.Provider value={{ kabinet: kabinet.state, hh }}>{children}</KabinetContext.Provider>;
}

/** A value for tests and previews: the panels take it without any running link. */
export const KabinetValueProvider = KabinetContext.Provider;

/** The cabinet state where a page may also stand without the provider (previews, tests). */
export function useKabinetState(): KabinetApi | null {
  return useContext(KabinetContext)?.kabinet ?? null;
}

export function useKabinetContext(): KabinetContextValue {
  const value = useContext(KabinetContext);
  if (!value) throw new Error("useKabinetContext must be used within KabinetProvider");
  return value;
}
