/** Both settings panels in each of their states, for screenshots. */
import "./panels.css";
import { StrictMode, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { applyAppearance } from "../../kit/theme";
import { KabinetValueProvider } from "../context";
import type { HhApi, KabinetApi } from "../hooks";
import { HhSettingsPanel } from "../HhSettingsPanel";
import { KabinetSettingsPanel } from "../KabinetSettingsPanel";
import type { BlockReason, HhAccount } from "../types";

const params = new URLSearchParams(location.search);
applyAppearance({ theme: params.get("theme") ?? "dark", accentColor: null, overlayOpacity: 1 });

const never = () => new Promise<void>(() => {});
const refuse = () => Promise.reject("Не получилось подключить. Возьми новый код в кабинете.");

function kabinet(over: Partial<KabinetApi> = {}): KabinetApi {
  return { connected: true, menteeName: "", me: null, error: null, busy: false, pair: never, unpair: never, refresh: never, ...over };
}

function hh(over: Partial<HhApi> = {}): HhApi {
  return { account: null, blocked: null, waitingPerson: false, error: null, login: never, openWindow: never, logout: never, ...over };
}

const ACCOUNT: HhAccount = { loggedIn: true, userType: "applicant", name: "Анна Петрова", resumes: [], host: "hh.invalid" };

function Case({ name, k, h, children }: { name: string; k?: KabinetApi; h?: HhApi; children: ReactNode }) {
  return (
    <div data-case={name} className="space-y-1">
      <div className="text-[10px] uppercase tracking-wide text-muted-foreground">{name}</div>
      <KabinetValueProvider value={{ kabinet: k ?? kabinet(), hh: h ?? hh() }}>{children}</KabinetValueProvider>
    </div>
  );
}

const BLOCKS: BlockReason[] = ["login", "captcha", "broken", "limit"];

function Panels() {
  return (
    <div data-testid="panels" className="min-h-full bg-background p-6 text-foreground">
      <div className="mx-auto grid max-w-4xl grid-cols-2 gap-4">
        <div className="space-y-4">
          <Case name="не подключён" k={kabinet({ connected: false })}>
            <KabinetSettingsPanel />
          </Case>
          <Case name="неверный код" k={kabinet({ connected: false, pair: refuse })}>
            <KabinetSettingsPanel />
          </Case>
          <Case name="подключаю" k={kabinet({ connected: false, busy: true })}>
            <KabinetSettingsPanel />
          </Case>
          <Case name="подключён" k={kabinet({ menteeName: "Анна Петрова" })}>
            <KabinetSettingsPanel />
          </Case>
          <Case name="подключён, ошибка" k={kabinet({ error: "Нет связи с кабинетом. Проверь интернет." })}>
            <KabinetSettingsPanel />
          </Case>
        </div>
        <div className="space-y-4">
          <Case name="hh: не подключено" h={hh({ error: "Кабинет сейчас недоступен." })}>
            <HhSettingsPanel />
          </Case>
          <Case name="hh: жду входа" h={hh({ waitingPerson: true })}>
            <HhSettingsPanel />
          </Case>
          <Case name="hh: вошёл" h={hh({ account: ACCOUNT })}>
            <HhSettingsPanel />
          </Case>
          {BLOCKS.map((reason) => (
            <Case key={reason} name={`hh: ${reason}`} h={hh({ account: ACCOUNT, blocked: { reason } })}>
              <HhSettingsPanel />
            </Case>
          ))}
        </div>
      </div>
    </div>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Panels />
  </StrictMode>,
);
