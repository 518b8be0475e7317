import { forwardRef, useImperativeHandle, useRef } from "react";

export interface PointerHandle {
  moveTo(x: number, y: number): void;
}

/**
 * The arrow drawn in place of the system pointer while the panel hides it. Moved by writing
 * its transform directly, so following the mouse re-renders nothing.
 */
export const PaintedPointer = forwardRef<PointerHandle>(function PaintedPointer(_props, ref) {
  const el = useRef<HTMLDivElement>(null);
  useImperativeHandle(ref, () => ({
    moveTo(x, y) {
      if (el.current) el.current.style.transform = `translate(${x}px, ${y}px)`;
    },
  }));
  return (
    <div
      ref={el}
      data-testid="painted-pointer"
      className="pointer-events-none fixed left-0 top-0 z-[2147483646]"
      style={{ transform: "translate(-64px, -64px)" }}
    >
      <svg width="17" height="24" viewBox="0 0 17 24" aria-hidden>
        <path
          d="M 1 1 L 1 18.9 L 5.6 14.7 L 8.4 21.4 L 11.7 20 L 8.9 13.4 L 15.2 12.9 Z"
          fill="#ffffff"
          stroke="#1a1a1a"
          strokeWidth="1.1"
          strokeLinejoin="round"
        />
      </svg>
    </div>
  );
});
