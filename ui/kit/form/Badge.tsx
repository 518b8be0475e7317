import type { HTMLAttributes } from "react";
import { cn } from "../cn";

export type BadgeTone = "default" | "success" | "warning" | "danger" | "muted";

const TONES: Record<BadgeTone, string> = {
  default: "bg-primary/15 text-primary border-primary/30",
  success: "bg-[color:var(--success)]/15 text-[color:var(--success)] border-[color:var(--success)]/30",
  warning: "bg-[color:var(--warning)]/15 text-[color:var(--warning)] border-[color:var(--warning)]/30",
  danger: "bg-destructive/15 text-destructive border-destructive/30",
  muted: "bg-muted text-muted-foreground border-border",
};

export interface BadgeProps extends HTMLAttributes<HTMLSpanElement> {
  tone?: BadgeTone;
}

export function Badge({ tone = "default", className, ...rest }: BadgeProps) {
  return (
    <span
      className={cn(
        "inline-flex items-center gap-1 rounded-full border px-2 py-0.5 text-xs font-medium",
        TONES[tone],
        className,
      )}
      {...rest}
    />
  );
}
