/** The contexts page: the saved call briefings on the left, the editor on the right. */
import { useCallback, useEffect, useRef, useState } from "react";
import { Plus, RotateCw, Trash2 } from "lucide-react";
import { Button } from "../../kit/Button";
import { cn } from "../../kit/cn";
import { errorText } from "../../kit/errors";
import { newId } from "../../kit/id";
import { ContextFields, useContextDraft } from "./ContextFields";
import { applySave, CONTEXTS_SAVE_FAILED, loadContexts, previewText, saveContexts, sortContexts, type ContextPreset } from "./contexts";

export function ContextsPage() {
  const [list, setList] = useState<ContextPreset[]>([]);
  const { selectedId, setSelectedId, title, setTitle, body, setBody, saved, setSaved, open, edits } = useContextDraft();
  const [failure, setFailure] = useState<string | null>(null);
  // Saving before the list has arrived would write the new preset over the stored ones.
  const [loaded, setLoaded] = useState(false);
  const listRef = useRef(list);
  listRef.current = list;

  useEffect(() => {
    let alive = true;
    loadContexts().then(
      (loaded) => {
        if (!alive) return;
        const sorted = sortContexts(loaded);
        setList(sorted);
        open(sorted[0] ?? null);
        setLoaded(true);
      },
      () => alive && setLoaded(true),
    );
    return () => {
      alive = false;
    };
  }, [open]);

  // The screen keeps the change whatever the write does; a failure is shown until a write succeeds.
  const write = useCallback(async (next: ContextPreset[]): Promise<boolean> => {
    try {
      await saveContexts(next);
      setFailure(null);
      return true;
    } catch (error) {
      setFailure(`${CONTEXTS_SAVE_FAILED}: ${errorText(error)}`);
      return false;
    }
  }, []);

  const save = async () => {
    const outcome = applySave(list, selectedId, title, body, Date.now(), newId);
    if (!outcome) return;
    const sorted = sortContexts(outcome.list);
    setList(sorted);
    setSelectedId(outcome.selectedId);
    setTitle(outcome.title);
    setBody(body.trim());
    const ok = await write(outcome.list);
    setSaved(ok);
  };

  const remove = (c: ContextPreset) => {
    const next = list.filter((x) => x.id !== c.id);
    setList(next);
    if (c.id === selectedId) open(null);
    void write(next);
  };

  const editing = selectedId !== null;
  return (
    <div className="flex min-h-0 flex-1" data-testid="contexts-page">
      <div className="flex w-64 shrink-0 flex-col border-r border-border">
        <div className="flex items-center justify-between px-4 pb-2 pt-4">
          <h1 className="text-base font-semibold">Контексты</h1>
          <Button size="sm" variant="secondary" onClick={() => open(null)}>
            <Plus size={14} />
            Новый
          </Button>
        </div>
        <div className="min-h-0 flex-1 space-y-1 overflow-y-auto px-2 pb-3">
          {list.length === 0 ? (
            <p className="px-2 py-3 text-xs leading-relaxed text-muted-foreground">
              Пока нет сохранённых контекстов. Создайте первый — он появится и здесь, и при старте сессии.
            </p>
          ) : (
            list.map((c) => (
              <div
                key={c.id}
                className={cn(
                  "group relative rounded-md border",
                  c.id === selectedId ? "border-primary/50 bg-primary/10" : "border-transparent hover:bg-accent",
                )}
              >
                <button type="button" className="w-full px-2.5 py-2 pr-8 text-left" onClick={() => open(c)}>
                  <div className="truncate text-sm font-medium">{c.title}</div>
                  <div className="mt-0.5 line-clamp-2 text-xs text-muted-foreground">{previewText(c.body, 64)}</div>
                </button>
                <button
                  type="button"
                  title={`Удалить «${c.title}»`}
                  onClick={() => remove(c)}
                  className="absolute right-1.5 top-2 hidden rounded p-1 text-muted-foreground hover:bg-destructive/15 hover:text-destructive group-hover:block focus:block"
                >
                  <Trash2 size={14} />
                </button>
              </div>
            ))
          )}
        </div>
      </div>
      <div className="min-w-0 flex-1 overflow-y-auto px-6 py-4">
        <div className="flex max-w-2xl flex-col gap-4">
          <h2 className="text-base font-semibold">{editing ? "Редактирование контекста" : "Новый контекст"}</h2>
          <ContextFields
            idPrefix="context"
            titleLabel="Название"
            title={title}
            body={body}
            bodyClassName="min-h-[220px]"
            {...edits}
            bodyNote={<p className="text-xs text-muted-foreground">Этот текст уходит нейросети как вводные и виден в оверлее во время сессии.</p>}
          />
          {failure && (
            <div role="alert" className="flex items-start gap-2 rounded-md border border-destructive/40 bg-destructive/10 px-3 py-2 text-sm text-destructive">
              <span className="flex-1 break-words">{failure}</span>
              <Button size="sm" variant="outline" className="shrink-0" onClick={() => void write(listRef.current)}>
                <RotateCw size={13} />
                Повторить
              </Button>
            </div>
          )}
          <div className="flex items-center gap-3">
            <Button onClick={() => void save()} disabled={!loaded || body.trim() === ""}>
              {editing ? "Сохранить" : "Создать контекст"}
            </Button>
            {saved && <span className="text-sm text-[color:var(--success)]">Сохранено</span>}
          </div>
        </div>
      </div>
    </div>
  );
}
