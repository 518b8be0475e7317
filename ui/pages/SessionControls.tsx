import { useState } from "react";
import { Button } from "../kit/Button";
import { formatElapsed } from "../kit/format";
import { ContextDialog } from "./contexts/ContextDialog";
import { useSession } from "./session";

/** A bare start, pause and stop row until the session page exists; the frame shows the messages. */
export function SessionControls() {
  const s = useSession();
  const [choosing, setChoosing] = useState(false);
  const busy = s.transitioning !== null;
  const pauseLabel = s.status === "paused" ? "Продолжить" : "Пауза";
  return (
    <section data-testid="session-controls" data-status={s.status} className="flex flex-1 flex-col items-center justify-center gap-3 text-sm">
      <div className="flex items-center gap-2">
        {s.status === "idle" ? (
          <Button onClick={() => setChoosing(true)} disabled={busy}>
            Начать сессию
          </Button>
        ) : (
          <>
            <Button variant="secondary" aria-label={pauseLabel} onClick={() => void s.togglePause()} disabled={busy}>
              {pauseLabel}
            </Button>
            <Button variant="destructive" onClick={() => void s.stop()} disabled={busy}>
              Стоп
            </Button>
          </>
        )}
        <span className="tabular-nums text-muted-foreground">{formatElapsed(s.elapsed)}</span>
      </div>
      <ContextDialog
        open={choosing}
        initialBody={s.callContext}
        onClose={() => setChoosing(false)}
        onStart={(body) => {
          setChoosing(false);
          s.setCallContext(body);
          void s.start();
        }}
      />
    </section>
  );
}
