import { mountPage } from "../kit/mount";
import { ControlPanelApp } from "./frame/ControlPanelApp";
import { SessionProvider } from "./session";

mountPage(
  <SessionProvider>
    <ControlPanelApp />
  </SessionProvider>,
);
