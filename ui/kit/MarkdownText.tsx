import { Fragment, useMemo, type ReactNode } from "react";
import { cn } from "./cn";
import { parseBlocks, parseInline } from "./markdown";

function renderInline(text: string): ReactNode {
  return parseInline(text).map((piece, i) => {
    switch (piece.kind) {
      case "bold":
        return <strong key={i}>{piece.text}</strong>;
      case "italic":
        return <em key={i}>{piece.text}</em>;
      case "code":
        return (
          <code key={i} className="rounded bg-muted px-1 py-0.5 font-mono text-[0.9em]">
            {piece.text}
          </code>
        );
      default:
        return <Fragment key={i}>{piece.text}</Fragment>;
    }
  });
}

export interface MarkdownTextProps {
  text: string;
  className?: string;
}

/** Renders hint and answer text; everything is shown as text, never as HTML. */
export function MarkdownText({ text, className }: MarkdownTextProps) {
  const blocks = useMemo(() => parseBlocks(text), [text]);
  return (
    <div className={cn("space-y-0", className)}>
      {blocks.map((block, i) => {
        switch (block.kind) {
          case "heading":
            return (
              <p key={i} className="mt-2 text-sm font-semibold first:mt-0">
                {renderInline(block.text)}
              </p>
            );
          case "bullets":
            return (
              <ul key={i} className="my-1 list-disc space-y-0.5 pl-5 first:mt-0 last:mb-0">
                {block.items.map((item, j) => (
                  <li key={j}>{renderInline(item)}</li>
                ))}
              </ul>
            );
          case "numbered":
            return (
              <ol key={i} className="my-1 list-decimal space-y-0.5 pl-5 first:mt-0 last:mb-0">
                {block.items.map((item, j) => (
                  <li key={j}>{renderInline(item)}</li>
                ))}
              </ol>
            );
          default:
            return (
              <p key={i} className="my-1.5 first:mt-0 last:mb-0">
                {renderInline(block.text)}
              </p>
            );
        }
      })}
    </div>
  );
}
