/** A drag bar between two panes: it captures the pointer on press and reports every move. */
import { useRef } from "react";
import { cn } from "../../kit/cn";

export interface SplitHandleProps {
  orientation: "vertical" | "horizontal";
  onDrag: (x: number, y: number) => void;
  title: string;
}

export function SplitHandle({ orientation, onDrag, title }: SplitHandleProps) {
  const pressed = useRef(false);
  const vertical = orientation === "vertical";
  return (
    <div
      role="separator"
      aria-orientation={vertical ? "vertical" : "horizontal"}
      title={title}
      data-testid={`split-${orientation}`}
      onPointerDown={(e) => {
        e.preventDefault();
        pressed.current = true;
        e.currentTarget.setPointerCapture?.(e.pointerId);
      }}
      onPointerMove={(e) => {
        if (pressed.current) onDrag(e.clientX, e.clientY);
      }}
      onPointerUp={(e) => {
        pressed.current = false;
        if (e.currentTarget.hasPointerCapture?.(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
      }}
      onPointerCancel={() => {
        pressed.current = false;
      }}
      className={cn(
        "shrink-0 touch-none rounded-full bg-transparent transition-colors hover:bg-primary/40 active:bg-primary/60",
        vertical ? "mx-0.5 w-1 cursor-col-resize self-stretch" : "my-0.5 h-1 cursor-row-resize",
      )}
    />
  );
}
