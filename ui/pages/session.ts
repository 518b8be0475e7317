/** The session engine as the control panel's frame and pages reach it. */
export { SessionProvider, useSession, type SessionValue } from "./SessionStandIn";
export { usePlatformInfo } from "./platformInfo";
