/** The session engine as the control panel's frame and pages reach it. */
import type { SessionApi } from "../session/SessionProvider";

export { SessionProvider, useSession } from "../session/SessionProvider";
export { usePlatformInfo } from "../audio/usePlatformInfo";

/** The part of the session that the frame and the pages other than the session page read. */
export type SessionValue = Pick<SessionApi, "ready" | "error" | "dismissError" | "notice" | "settings" | "updateSetting">;
