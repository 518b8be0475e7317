import { getPlatformInfo } from "../audio/platform";
import { isInShell } from "../bridge/ipc";
import { mountPage } from "../kit/mount";
import { UNWIRED_MODULES } from "../session/unwired";
import { createSessionEngine } from "../session/wiring";
import { ControlPanelApp } from "./frame/ControlPanelApp";
import { SessionProvider } from "./session";

const makeSessionEngine = () => createSessionEngine(UNWIRED_MODULES);

// Asked once as the page loads, so the pages that need it find it cached.
if (isInShell()) void getPlatformInfo();
mountPage(
  <SessionProvider engine={makeSessionEngine}>
    <ControlPanelApp />
  </SessionProvider>,
);
