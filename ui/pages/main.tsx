import { mountPage } from "../kit/mount";
import { UNWIRED_MODULES } from "../session/unwired";
import { createSessionEngine } from "../session/wiring";
import { ControlPanelApp } from "./frame/ControlPanelApp";
import { SessionProvider } from "./session";

const makeSessionEngine = () => createSessionEngine(UNWIRED_MODULES);

mountPage(
  <SessionProvider engine={makeSessionEngine}>
    <ControlPanelApp />
  </SessionProvider>,
);
