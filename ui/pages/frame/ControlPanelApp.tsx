/** The control panel's frame: sidebar, navigation, banners, update bar and the dialogs over it. */
import { lazy, Suspense, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type ComponentType } from "react";
import { Bug, FileText, History, Info, Mic, NotebookPen, Settings2, TriangleAlert, X, type LucideIcon } from "lucide-react";
import { AppEvents, emitEvent } from "../../bridge/events";
import { isInShell } from "../../bridge/ipc";
import { cn } from "../../kit/cn";
import { errorText } from "../../kit/errors";
import { useMissingDownloads } from "../services/ModelCards";
import { getAppVersion, INSTALLER_URL_ARM, openUrl } from "../services/links";
import { updateService } from "../services/updates";
import { usePlatformInfo, useSession } from "../session";
import { BugReportDialog } from "../bugreport/BugReportDialog";
import { FirstRunSetup } from "../firstrun/FirstRunSetup";
import { SessionPage } from "../session/SessionPage";
import { AppLogo } from "./AppLogo";
import { UpdateBar } from "./UpdateBar";
import { WhatsNewDialog } from "./WhatsNewDialog";
import { firstRunOpen, whatsNewFor } from "./whatsNew";

// The session page is the first one shown: the other pages load from their own chunks when first
// opened, so the first frame waits for less code.
const ContextsPage = lazy(() => import("../contexts/ContextsPage").then((m) => ({ default: m.ContextsPage })));
const NotesPage = lazy(() => import("../notes/NotesPage").then((m) => ({ default: m.NotesPage })));
const HistoryPage = lazy(() => import("../history/HistoryPage").then((m) => ({ default: m.HistoryPage })));
const SettingsPage = lazy(() => import("../settings/SettingsPage").then((m) => ({ default: m.SettingsPage })));

const LOADING = <div className="flex flex-1 items-center justify-center text-sm text-muted-foreground">Загрузка…</div>;

export type PageId = "session" | "contexts" | "notes" | "history" | "settings";

export const PAGES: readonly { id: PageId; label: string; icon: LucideIcon; page: ComponentType }[] = [
  { id: "session", label: "Сессия", icon: Mic, page: SessionPage },
  { id: "contexts", label: "Контексты", icon: FileText, page: ContextsPage },
  { id: "notes", label: "Заметки", icon: NotebookPen, page: NotesPage },
  { id: "history", label: "История", icon: History, page: HistoryPage },
  { id: "settings", label: "Настройки", icon: Settings2, page: SettingsPage },
];

const TRANSLATED_TEXT =
  "Установлена версия для процессоров Intel, а у вас Apple Silicon. Обновления её не исправят — скачайте версию для Apple Silicon и замените приложение:";

function useUpdateState() {
  return useSyncExternalStore(updateService.subscribe, updateService.getState);
}

const BANNER = "pointer-events-auto flex items-start gap-2.5 rounded-lg border px-3 py-2.5 text-sm text-[#f4f4f5] shadow-lg bg-[#141414]";

export function ControlPanelApp() {
  const { ready, error, dismissError, notice, settings, updateSetting } = useSession();
  const platform = usePlatformInfo();
  const missing = useMissingDownloads(settings);
  const update = useUpdateState();
  const [page, setPage] = useState<PageId>("session");
  const [bugOpen, setBugOpen] = useState(false);
  const [version, setVersion] = useState("");
  const [whatsNewOpen, setWhatsNewOpen] = useState(false);
  const [installError, setInstallError] = useState<string | null>(null);
  const autoStarted = useRef(false);

  useEffect(() => {
    if (!isInShell()) return;
    getAppVersion().then(setVersion, () => {});
  }, []);

  // For the start-up figures: when the frame with the settings is in the document.
  useLayoutEffect(() => {
    if (ready) performance.mark("frame with settings committed");
  }, [ready]);

  // The hidden windows' pages start loading once this first frame with the settings is on screen.
  useEffect(() => {
    if (!ready) return;
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => void emitEvent(AppEvents.PagePainted).catch(() => {}));
    });
    return () => cancelAnimationFrame(frame);
  }, [ready]);

  // Once per page life, as soon as the settings are known and automatic updates are on.
  useEffect(() => {
    if (!ready || !settings.autoUpdate || autoStarted.current) return;
    autoStarted.current = true;
    void updateService.checkAndDownloadUpdate();
  }, [ready, settings.autoUpdate]);

  const entries = useMemo(() => whatsNewFor(update, platform), [update, platform]);
  const openWhatsNew = entries.length > 0 ? () => setWhatsNewOpen(true) : undefined;
  const shownError = error ?? installError;
  const dismiss = () => {
    if (error) dismissError();
    else setInstallError(null);
  };
  const firstRun = firstRunOpen(ready, settings.onboardingSeen, missing);
  const Current = PAGES.find((p) => p.id === page)!.page;

  return (
    <div data-testid="page-main" data-ready={ready ? "true" : undefined} className="flex h-full bg-background text-foreground">
      <aside className="flex w-20 shrink-0 flex-col items-center border-r border-border bg-card/40 py-3">
        <AppLogo />
        <nav className="mt-4 flex w-full flex-col items-center gap-1 px-2" aria-label="Разделы">
          {PAGES.map(({ id, label, icon: Icon }) => (
            <button
              key={id}
              type="button"
              onClick={() => setPage(id)}
              aria-current={page === id ? "page" : undefined}
              className={cn(
                "flex w-full flex-col items-center gap-1 rounded-lg py-2 text-[10px] text-muted-foreground transition-colors",
                "hover:bg-accent hover:text-accent-foreground",
                page === id && "bg-primary font-medium text-primary-foreground hover:bg-primary hover:text-primary-foreground",
              )}
            >
              <Icon size={20} strokeWidth={1.8} />
              {label}
            </button>
          ))}
        </nav>
        <div className="mt-auto flex w-full flex-col items-center gap-2">
          <UpdateBar
            state={update}
            onInstall={() => updateService.installUpdateAndRestart()}
            onWhatsNew={openWhatsNew}
            onInstallFailed={(e) => setInstallError(`Не удалось установить обновление: ${errorText(e)}`)}
          />
          <button
            type="button"
            onClick={() => setBugOpen(true)}
            aria-pressed={bugOpen}
            className="flex w-16 flex-col items-center gap-1 rounded-lg py-1.5 text-[10px] text-muted-foreground hover:bg-accent hover:text-accent-foreground"
          >
            <Bug size={16} strokeWidth={1.8} />
            Проблема
          </button>
          {version &&
            (openWhatsNew ? (
              <button type="button" title="Что нового" onClick={openWhatsNew} className="text-[10px] text-muted-foreground hover:text-foreground">
                v{version}
              </button>
            ) : (
              <span className="text-[10px] text-muted-foreground">v{version}</span>
            ))}
        </div>
      </aside>
      <main className="relative flex min-w-0 flex-1 flex-col">
        <div className="pointer-events-none absolute inset-x-4 top-3 z-40 flex flex-col gap-2" data-testid="banners">
          {platform?.translated && (
            <div className={cn(BANNER, "border-destructive")} role="alert">
              <TriangleAlert size={16} className="mt-0.5 shrink-0 text-destructive" />
              <span className="flex-1">
                {TRANSLATED_TEXT}{" "}
                <button type="button" className="font-medium text-primary underline" onClick={() => void openUrl(INSTALLER_URL_ARM).catch(() => {})}>
                  скачать
                </button>
              </span>
            </div>
          )}
          {shownError ? (
            <div className={cn(BANNER, "border-destructive")} role="alert" data-testid="error-banner">
              <TriangleAlert size={16} className="mt-0.5 shrink-0 text-destructive" />
              <span className="flex-1 select-text break-words">{shownError}</span>
              <button type="button" aria-label="Закрыть" title="Закрыть" onClick={dismiss} className="shrink-0 rounded p-0.5 text-[#a1a1aa] hover:text-[#f4f4f5]">
                <X size={14} />
              </button>
            </div>
          ) : notice ? (
            <div className={cn(BANNER, "border-[#3a3a40]")} role="status" data-testid="notice-banner">
              <Info size={16} className="mt-0.5 shrink-0 text-[#a1a1aa]" />
              <span className="flex-1 break-words">{notice}</span>
            </div>
          ) : null}
        </div>
        {ready ? (
          <div className="flex min-h-0 flex-1 flex-col" data-page={page}>
            <Suspense fallback={LOADING}>
              <Current />
            </Suspense>
          </div>
        ) : (
          LOADING
        )}
      </main>
      <WhatsNewDialog open={whatsNewOpen} title="Что нового" entries={entries} onClose={() => setWhatsNewOpen(false)} />
      <BugReportDialog
        open={bugOpen}
        settings={settings}
        lastError={error}
        onClose={() => setBugOpen(false)}
        onSaveName={(name) => void updateSetting("coachName", name).catch(() => {})}
      />
      <FirstRunSetup
        open={firstRun}
        settings={settings}
        updateSetting={updateSetting}
        missing={missing}
        onClose={() => {
          void updateSetting("onboardingSeen", true).catch(() => {});
        }}
      />
    </div>
  );
}

