import type { ReactNode } from "react";
import type { LucideIcon } from "lucide-react";
import { cn } from "../kit/cn";

/**
 * A settings section: the icon in a tinted square, the title, then the content. The settings page
 * gives the block around the card the section's id, so `id` only names the title.
 */
export function SectionCard({ id, icon: Icon, title, children }: { id: string; icon: LucideIcon; title: string; children: ReactNode }) {
  return (
    <section aria-labelledby={`${id}-title`} className="space-y-3 rounded-lg border border-border bg-card p-4 text-card-foreground">
      <div className="flex items-center gap-2.5">
        <span className="flex size-7 items-center justify-center rounded-md bg-primary/15 text-primary">
          <Icon className="size-4" aria-hidden />
        </span>
        <h2 id={`${id}-title`} className="text-sm font-semibold">
          {title}
        </h2>
      </div>
      {children}
    </section>
  );
}

/** A dot, one line of text cut with an ellipsis, and the row's action at its end. */
export function StatusRow({ text, tone = "primary", action }: { text: string; tone?: "primary" | "warning"; action?: ReactNode }) {
  return (
    <div className="flex items-center gap-2">
      <span className={cn("size-2 shrink-0 rounded-full", tone === "warning" ? "bg-warning" : "bg-primary")} aria-hidden />
      <span className={cn("min-w-0 flex-1 truncate text-sm", tone === "warning" && "text-warning")} title={text}>
        {text}
      </span>
      {action}
    </div>
  );
}
