import { useCallback, useEffect, useRef, useState, type MouseEvent } from "react";
import { snipApi } from "../../bridge/commands";
import { AppEvents, onEvent } from "../../bridge/events";
import { currentWindow } from "../windowApi";
import { isTooSmall, selectionRect, sizeLabel, toScreenRect, type Point } from "./geometry";

const HINT = "Выделите область для анализа · Esc — отмена";

const ignore = () => {};

interface Drag {
  start: Point | null;
  current: Point | null;
}

/**
 * The region selector over the whole monitor: a dimmed screen, the selection cut out of the
 * dimming, and crosshair lines; the selection goes to the native side in physical pixels.
 */
export function SnipApp() {
  const [drag, setDrag] = useState<Drag>({ start: null, current: null });
  const [hover, setHover] = useState<Point | null>(null);
  const [image, setImage] = useState<string | null>(null);
  const [opaque, setOpaque] = useState(false);
  // The handlers read the drag synchronously: a button-up must see the latest move, not the last render.
  const dragRef = useRef<Drag>(drag);
  const finishing = useRef(false);

  const setDragBoth = (next: Drag) => {
    dragRef.current = next;
    setDrag(next);
  };

  const reset = useCallback(() => {
    dragRef.current = { start: null, current: null };
    setDrag(dragRef.current);
    setHover(null);
    finishing.current = false;
  }, []);

  const cancel = useCallback(() => {
    reset();
    snipApi.cancel().catch(ignore);
  }, [reset]);

  useEffect(() => {
    let alive = true;
    const readBackdrop = () =>
      snipApi
        .backdrop()
        .then((b) => {
          if (!alive) return;
          setOpaque(Boolean(b?.opaque));
          setImage(typeof b?.image === "string" ? b.image : null);
        })
        .catch(() => alive && setImage(null));
    void readBackdrop();
    const off = onEvent(AppEvents.SnipBackdrop, () => void readBackdrop());
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") cancel();
    };
    window.addEventListener("keydown", onKey);
    return () => {
      alive = false;
      window.removeEventListener("keydown", onKey);
      off.then((f) => f()).catch(ignore);
    };
  }, [cancel]);

  const finish = async (rect: ReturnType<typeof selectionRect>) => {
    if (finishing.current) return;
    finishing.current = true;
    try {
      const [scale, origin] = await Promise.all([currentWindow.scaleFactor(), currentWindow.outerPosition()]);
      await snipApi.finish(toScreenRect(rect, scale, origin));
    } catch {
      await snipApi.cancel().catch(ignore);
    } finally {
      reset();
    }
  };

  const point = (e: MouseEvent): Point => ({ x: e.clientX, y: e.clientY });

  const onMouseUp = () => {
    const { start, current } = dragRef.current;
    if (!start || !current) return;
    const rect = selectionRect(start, current);
    if (finishing.current) return;
    if (isTooSmall(rect)) cancel();
    else void finish(rect);
  };

  const rect = drag.start && drag.current ? selectionRect(drag.start, drag.current) : null;

  return (
    <div
      data-testid="page-snip"
      className="fixed inset-0 overflow-hidden"
      onMouseDown={(e) => {
        if (e.button !== 0) return;
        const p = point(e);
        setDragBoth({ start: p, current: p });
      }}
      onMouseMove={(e) => {
        const p = point(e);
        setHover(p);
        if (dragRef.current.start) setDragBoth({ start: dragRef.current.start, current: p });
      }}
      onMouseLeave={() => setHover(null)}
      onMouseUp={onMouseUp}
    >
      {opaque && <div data-testid="snip-ground" className="absolute inset-0 bg-[#0b0b0d]" />}
      {image && <img data-testid="snip-image" src={image} alt="" draggable={false} className="pointer-events-none absolute inset-0 size-full" />}
      {!rect ? (
        <>
          <div data-testid="snip-dim" className="absolute inset-0 bg-black/35" />
          <div className="pointer-events-none absolute left-1/2 top-8 -translate-x-1/2 rounded-full bg-black/70 px-4 py-1.5 text-sm text-white shadow-lg">
            {HINT}
          </div>
        </>
      ) : (
        <div
          data-testid="snip-selection"
          className="pointer-events-none absolute border-2 border-primary"
          style={{
            left: rect.x,
            top: rect.y,
            width: rect.width,
            height: rect.height,
            boxShadow: "0 0 0 100000px rgba(0, 0, 0, 0.35)",
          }}
        >
          <span
            data-testid="snip-size"
            className="absolute bottom-full left-0 mb-1 whitespace-nowrap rounded bg-black/70 px-1.5 py-0.5 font-mono text-[11px] text-white"
          >
            {sizeLabel(rect)}
          </span>
        </div>
      )}
      {hover && (
        <>
          <div className="pointer-events-none absolute inset-x-0 h-px bg-white mix-blend-difference" style={{ top: hover.y }} />
          <div className="pointer-events-none absolute inset-y-0 w-px bg-white mix-blend-difference" style={{ left: hover.x }} />
        </>
      )}
    </div>
  );
}
