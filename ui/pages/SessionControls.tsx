import { Button } from "../kit/Button";
import { formatElapsed } from "../kit/format";
import { useSession } from "./session";

/** A bare start, pause and stop row until the session page exists; the frame shows the messages. */
export function SessionControls() {
  const s = useSession();
  const busy = s.transitioning !== null;
  return (
    <section data-testid="session-controls" data-status={s.status} className="flex flex-1 flex-col items-center justify-center gap-3 text-sm">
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
    </section>
  );
}
