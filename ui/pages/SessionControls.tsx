import { Button } from "../kit/Button";
import { formatElapsed } from "../kit/format";
import { useSession } from "../session/SessionProvider";

/** A bare start, pause and stop row with the session's messages, until the session page exists. */
export function SessionControls() {
  const s = useSession();
  const busy = s.transitioning !== null;
  return (
    <section data-testid="session-controls" data-status={s.status} className="flex flex-col items-center gap-3 text-sm">
      <div className="flex items-center gap-2">
        {s.status === "idle" ? (
          <Button onClick={() => void s.start()} disabled={busy}>
            Начать сессию
          </Button>
        ) : (
          <>
            <Button variant="secondary" onClick={() => void s.togglePause()} disabled={busy}>
              {s.status === "paused" ? "Продолжить" : "Пауза"}
            </Button>
            <Button variant="destructive" onClick={() => void s.stop()} disabled={busy}>
              Стоп
            </Button>
          </>
        )}
        <span className="tabular-nums text-muted-foreground">{formatElapsed(s.elapsed)}</span>
      </div>
      {s.notice && <p data-testid="session-notice" className="text-muted-foreground">{s.notice}</p>}
      {s.error && (
        <p role="alert" data-testid="session-error" className="max-w-xl whitespace-pre-line text-destructive">
          {s.error}{" "}
          <button className="underline" onClick={s.dismissError}>
            Скрыть
          </button>
        </p>
      )}
    </section>
  );
}
