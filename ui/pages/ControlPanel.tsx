import { useSettings } from "../assistant/useSettings";
import { applyAppearance } from "../kit/theme";
import { SessionProvider } from "../session/SessionProvider";
import { UNWIRED_MODULES } from "../session/unwired";
import { createSessionEngine } from "../session/wiring";
import { SessionControls } from "./SessionControls";

const makeSessionEngine = () => createSessionEngine(UNWIRED_MODULES);

/** The main window's root: waits for the settings, then shows the panel (or why they failed). */
export function ControlPanel() {
  const { ready, loadError } = useSettings((settings) => applyAppearance(settings));

  if (!ready) {
    return (
      <div data-testid="page-main" className="flex h-full items-center justify-center text-sm text-muted-foreground">
        Загрузка…
      </div>
    );
  }
  return (
    <div data-testid="page-main" data-ready="true" className="flex h-full flex-col bg-background text-foreground">
      {loadError && (
        <div role="alert" className="border-b border-destructive/30 bg-destructive/10 px-4 py-2 text-sm text-destructive">
          {loadError}
        </div>
      )}
      <SessionProvider engine={makeSessionEngine}>
        <main className="flex flex-1 flex-col items-center justify-center gap-6">
          <h1 className="text-lg font-semibold">Ванторел</h1>
          <SessionControls />
        </main>
      </SessionProvider>
    </div>
  );
}
