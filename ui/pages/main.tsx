import { getPlatformInfo } from "../audio/platform";
import { isInShell } from "../bridge/ipc";
import { KabinetProvider } from "../kabinet/context";
import { createAutoApplyPlanner, createKabinetLink } from "../kabinet/wiring";
import { mountPage } from "../kit/mount";
import type { SessionEngine } from "../session/engine";
import { realSessionModules } from "../session/modules";
import { createSessionEngine } from "../session/wiring";
import { ControlPanelApp } from "./frame/ControlPanelApp";
import { SessionProvider } from "./session";

const kabinetLink = createKabinetLink();
const autoApply = createAutoApplyPlanner();

// One engine for the page's life, even when strict mode builds the provider twice.
let engine: SessionEngine | null = null;
const makeSessionEngine = () => (engine ??= createSessionEngine(realSessionModules(kabinetLink)));
const sessionIdle = () => engine?.getState().status === "idle";

// Asked once as the page loads, so the pages that need it find it cached.
if (isInShell()) void getPlatformInfo();
// The session's mount work (its listeners, the settings, the overlay's and the hotkeys' state) is
// mostly waiting on the native side: begun before the first render, the two overlap. The
// provider's own mount then finds it under way.
void makeSessionEngine().mount();
mountPage(
  <SessionProvider engine={makeSessionEngine}>
    <KabinetProvider link={kabinetLink} planner={autoApply} sessionIdle={sessionIdle}>
      <ControlPanelApp />
    </KabinetProvider>
  </SessionProvider>,
);
