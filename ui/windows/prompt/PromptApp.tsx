import { Button } from "../../kit/Button";

const TEXT = {
  defaultTitle: "Собес начинается",
  // X11 cannot keep a window out of screen capture, so the line says what is true here.
  notice: "Контекст собеса загружен. В Linux это окно видно в записи и на демонстрации экрана.",
  start: "Начать запись",
  dismiss: "Не сейчас",
} as const;

export interface PromptParams {
  title: string;
  subtitle: string;
  stageId: string;
}

export function readPromptParams(search: string): PromptParams {
  const params = new URLSearchParams(search);
  return { title: params.get("title") ?? TEXT.defaultTitle, subtitle: params.get("subtitle") ?? "", stageId: params.get("stage") ?? "" };
}

/**
 * The prompt window may only emit events, so it talks to the framework directly rather than
 * through the bridge; each press sends one answer and the control panel closes the window.
 */
function answer(action: "start" | "dismiss", stageId: string): void {
  const ipc = window.__VANTOREL_IPC__;
  if (!ipc) return;
  Promise.resolve(ipc.emit("kabinet:prompt", { action, stageId })).catch(() => {});
}

export function PromptApp() {
  const { title, subtitle, stageId } = readPromptParams(window.location.search);
  return (
    <div data-testid="page-prompt" className="flex h-full flex-col justify-between gap-3 border border-border bg-card p-4 text-card-foreground">
      <div className="min-w-0">
        <div data-testid="prompt-title" className="truncate text-sm font-semibold">
          {title}
        </div>
        {subtitle && (
          <div data-testid="prompt-subtitle" className="truncate text-xs text-muted-foreground">
            {subtitle}
          </div>
        )}
        <div className="mt-1 text-xs text-muted-foreground">{TEXT.notice}</div>
      </div>
      <div className="flex gap-2">
        <Button size="sm" variant="primary" onClick={() => answer("start", stageId)}>
          {TEXT.start}
        </Button>
        <Button size="sm" variant="secondary" onClick={() => answer("dismiss", stageId)}>
          {TEXT.dismiss}
        </Button>
      </div>
    </div>
  );
}
