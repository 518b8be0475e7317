/**
 * Text that changes on a timer (a session clock): a box of its own size, a character wide per
 * character of a monospaced, tabular text, with layout and size containment. Its change is then
 * laid out and painted inside the box alone. Without it, each tick lays out the row around it, and
 * the web view repaints the whole page once a second through a long session.
 */
import type { HTMLAttributes } from "react";

export function TickingText({ text, style, ...rest }: { text: string } & HTMLAttributes<HTMLSpanElement>) {
  return (
    <span
      {...rest}
      style={{ ...style, display: "inline-block", width: `${text.length}ch`, height: "1lh", contain: "layout size" }}
    >
      {text}
    </span>
  );
}
