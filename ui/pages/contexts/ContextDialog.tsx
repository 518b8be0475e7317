/** The call-context dialog: pick, edit or type the briefing a session starts with. */
import { useEffect, useState } from "react";
import { X } from "lucide-react";
import { Button } from "../../kit/Button";
import { cn } from "../../kit/cn";
import { errorText } from "../../kit/errors";
import { newId } from "../../kit/id";
import { ContextFields, useContextDraft } from "./ContextFields";
import { applySave, CONTEXTS_SAVE_FAILED, loadContexts, previewText, saveContexts, sortContexts, type ContextPreset } from "./contexts";

export interface ContextDialogProps {
  open: boolean;
  initialBody?: string;
  actionLabel?: string;
  warnings?: string[];
  onClose: () => void;
  onStart: (body: string) => void;
}

/** The primary button's label. */
export function startLabel(actionLabel: string | undefined, warnings: readonly string[], body: string): string {
  if (actionLabel) return actionLabel;
  if (warnings.length > 0) return "Всё равно начать";
  return body.trim() ? "Начать сессию" : "Начать без контекста";
}

export function ContextDialog({ open, initialBody, actionLabel, warnings = [], onClose, onStart }: ContextDialogProps) {
  const [list, setList] = useState<ContextPreset[]>([]);
  const { selectedId, setSelectedId, title, setTitle, body, saved, setSaved, open: choose, edits } = useContextDraft();
  const [failure, setFailure] = useState<string | null>(null);
  // Saving before the list has arrived would write the new preset over the stored ones.
  const [loaded, setLoaded] = useState(false);

  useEffect(() => {
    if (!open) return;
    choose(null, initialBody ?? "");
    setFailure(null);
    setLoaded(false);
    let alive = true;
    loadContexts()
      .then(
        (l) => alive && setList(sortContexts(l)),
        () => alive && setList([]),
      )
      .finally(() => alive && setLoaded(true));
    return () => {
      alive = false;
    };
  }, [open, initialBody, choose]);

  if (!open) return null;

  const save = async () => {
    const outcome = applySave(list, selectedId, title, body, Date.now(), newId);
    if (!outcome) return;
    setList(sortContexts(outcome.list));
    setSelectedId(outcome.selectedId);
    setTitle(outcome.title);
    try {
      await saveContexts(outcome.list);
      setFailure(null);
      setSaved(true);
    } catch (error) {
      setFailure(`${CONTEXTS_SAVE_FAILED}: ${errorText(error)}`);
    }
  };

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/60 p-4" role="dialog" aria-modal="true" aria-label="Контекст созвона">
      <div className="flex max-h-[80vh] w-full max-w-2xl flex-col rounded-xl border border-border bg-card text-card-foreground shadow-xl">
        <div className="flex items-center border-b border-border px-4 py-3">
          <h2 className="flex-1 text-sm font-semibold">Контекст созвона</h2>
          <Button variant="ghost" size="icon" className="size-7" title="Закрыть" aria-label="Закрыть" onClick={onClose}>
            <X size={16} />
          </Button>
        </div>
        <div className="flex min-h-0 flex-1">
          <div className="w-[200px] shrink-0 space-y-1 overflow-y-auto border-r border-border p-2">
            <button
              type="button"
              onClick={() => choose(null)}
              className={cn("w-full rounded-md px-2.5 py-2 text-left text-sm", selectedId === null ? "bg-primary/10 font-medium" : "hover:bg-accent")}
            >
              Новый контекст
            </button>
            {list.length === 0 ? (
              <p className="px-2.5 py-2 text-xs text-muted-foreground">Сохранённых контекстов пока нет</p>
            ) : (
              list.map((c) => (
                <button
                  key={c.id}
                  type="button"
                  onClick={() => choose(c)}
                  className={cn("w-full rounded-md px-2.5 py-2 text-left", c.id === selectedId ? "bg-primary/10" : "hover:bg-accent")}
                >
                  <div className="truncate text-sm font-medium">{c.title}</div>
                  <div className="mt-0.5 line-clamp-2 text-xs text-muted-foreground">{previewText(c.body, 60)}</div>
                </button>
              ))
            )}
          </div>
          <div className="flex min-w-0 flex-1 flex-col gap-3 overflow-y-auto p-4">
            <ContextFields
              idPrefix="dialog-context"
              titleLabel="Название пресета"
              title={title}
              body={body}
              bodyClassName="min-h-[180px]"
              {...edits}
            />
            {failure && (
              <p role="alert" className="text-sm text-destructive">
                {failure}
              </p>
            )}
            <div className="flex items-center gap-3">
              <Button size="sm" variant="secondary" disabled={!loaded || body.trim() === ""} onClick={() => void save()}>
                {selectedId ? "Обновить пресет" : "Сохранить в список"}
              </Button>
              {saved && <span className="text-sm text-[color:var(--success)]">Сохранено</span>}
            </div>
          </div>
        </div>
        {warnings.length > 0 && (
          <div className="border-t border-[color:var(--warning)]/40 bg-[color:var(--warning)]/10 px-4 py-2 text-sm" data-testid="context-warnings">
            {warnings.map((w, i) => (
              <div key={i}>{w}</div>
            ))}
          </div>
        )}
        <div className="flex justify-end gap-2 border-t border-border px-4 py-3">
          <Button variant="secondary" onClick={onClose}>
            Отмена
          </Button>
          <Button onClick={() => onStart(body.trim())}>{startLabel(actionLabel, warnings, body)}</Button>
        </div>
      </div>
    </div>
  );
}
