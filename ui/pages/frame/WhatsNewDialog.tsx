import { Sparkles, X } from "lucide-react";
import { Button } from "../../kit/Button";
import { cn } from "../../kit/cn";
import { MarkdownText } from "../../kit/MarkdownText";
import type { WhatsNewEntry } from "./whatsNew";

export interface WhatsNewDialogProps {
  open: boolean;
  title: string;
  entries: WhatsNewEntry[];
  onClose: () => void;
}

export function WhatsNewDialog({ open, title, entries, onClose }: WhatsNewDialogProps) {
  const shown = entries.filter((e) => e.notes.trim() !== "");
  if (!open || shown.length === 0) return null;
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/60 p-4" role="dialog" aria-modal="true" aria-label={title}>
      <div className="flex max-h-[80vh] w-full max-w-md flex-col rounded-xl border border-border bg-card text-card-foreground shadow-xl">
        <div className="flex items-center gap-2 border-b border-border px-4 py-3">
          <Sparkles size={16} className="text-primary" />
          <h2 className="flex-1 text-sm font-semibold">{title}</h2>
          <Button variant="ghost" size="icon" className="size-7" title="Закрыть" aria-label="Закрыть" onClick={onClose}>
            <X size={16} />
          </Button>
        </div>
        <div className="min-h-0 flex-1 space-y-3 overflow-y-auto px-4 py-3">
          {shown.map((e, i) => (
            <div
              key={`${e.version}-${i}`}
              className={cn("rounded-lg p-3", e.pending ? "border border-primary/50 bg-primary/10" : "border border-border")}
              data-testid="whats-new-entry"
            >
              <div className="mb-1 flex items-baseline gap-2">
                <span className={cn("text-sm font-semibold", e.pending && "text-primary")}>v{e.version}</span>
                {e.date && <span className="text-xs text-muted-foreground">{e.date}</span>}
                {e.pending && <span className="text-xs text-primary">ещё не установлено</span>}
              </div>
              <MarkdownText text={e.notes} className="text-sm leading-relaxed" />
            </div>
          ))}
        </div>
        <div className="flex justify-end border-t border-border px-4 py-3">
          <Button size="sm" onClick={onClose}>
            Понятно
          </Button>
        </div>
      </div>
    </div>
  );
}
