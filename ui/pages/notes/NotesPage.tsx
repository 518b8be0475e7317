/** The notes page: notes, their pages and the editor, with pinning to the notes window. */
import { useEffect, useMemo, useState } from "react";
import { Eye, GripVertical, NotebookPen, Pencil, Pin, Plus, RotateCw, Trash2 } from "lucide-react";
import { notesWindowApi } from "../../bridge/commands";
import type { StoredNote } from "../../bridge/types";
import { loadSettings, saveSetting } from "../../assistant/settings";
import { Button } from "../../kit/Button";
import { cn } from "../../kit/cn";
import { errorText } from "../../kit/errors";
import { MarkdownText } from "../../kit/MarkdownText";
import { loadNotes, onNotesChanged, saveNotes } from "../../windows/notes/notes";
import { NotesSync } from "../../windows/notes/notesSync";
import { addPage, moveById, newNote, NOTES_SAVE_DELAY_MS, NOTES_SAVE_FAILED, removePage, updateNote } from "./notes";

const EDITOR_PLACEHOLDER = "Markdown: # заголовки, - списки, **жирный**, `код`";

export function NotesPage() {
  const [notes, setNotes] = useState<StoredNote[]>([]);
  const [noteId, setNoteId] = useState<string | null>(null);
  const [pageId, setPageId] = useState<string | null>(null);
  const [preview, setPreview] = useState(false);
  const [renamingId, setRenamingId] = useState<string | null>(null);
  const [pinnedId, setPinnedId] = useState("");
  const [dragNote, setDragNote] = useState<string | null>(null);
  const [dragPage, setDragPage] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  // A note added before the stored list has arrived would be written over it.
  const [loaded, setLoaded] = useState(false);

  // Saves go through the notes window's path: each write is merged by note id onto the list
  // just read from the store, so a save from here never undoes the notes window's edit of
  // another note, nor the other way round. A pending save still runs after the page is left.
  const sync = useMemo(
    () =>
      new NotesSync(
        {
          load: loadNotes,
          save: async (list) => {
            try {
              await saveNotes(list);
            } catch (error) {
              setFailure(`${NOTES_SAVE_FAILED}: ${errorText(error)}`);
              throw error;
            }
            setFailure(null);
          },
        },
        setNotes,
        NOTES_SAVE_DELAY_MS,
      ),
    [],
  );

  useEffect(() => {
    let alive = true;
    let off: (() => void) | null = null;
    loadSettings().then((s) => alive && setPinnedId(s.pinnedNoteId ?? ""), () => {});
    void sync.load().then((ok) => alive && ok && setLoaded(true));
    void onNotesChanged(() => sync.changedElsewhere()).then((unlisten) => {
      if (alive) off = unlisten;
      else unlisten();
    });
    return () => {
      alive = false;
      off?.();
    };
  }, [sync]);

  const note = notes.find((n) => n.id === noteId) ?? notes[0] ?? null;
  const page = note ? (note.pages.find((p) => p.id === pageId) ?? note.pages[0] ?? null) : null;

  const delayed = (list: StoredNote[]) => sync.schedule(list);
  const immediate = (list: StoredNote[]) => void sync.saveNow(list).catch(() => {});
  const latest = () => sync.list;

  const addNote = () => {
    const n = newNote();
    immediate([n, ...latest()]);
    setNoteId(n.id);
    setPageId(n.pages[0].id);
  };
  const deleteNote = (id: string) => {
    const next = latest().filter((n) => n.id !== id);
    if (note?.id === id) {
      setNoteId(next[0]?.id ?? null);
      setPageId(null);
    }
    immediate(next);
  };
  const editNote = (change: (n: StoredNote) => StoredNote) => {
    if (!note) return;
    delayed(updateNote(latest(), note.id, change, Date.now()));
  };

  const togglePin = async (id: string) => {
    if (pinnedId === id) {
      setPinnedId("");
      try {
        if (await notesWindowApi.isVisible()) await notesWindowApi.toggle();
      } catch {
        /* the window may be gone */
      }
      return;
    }
    setPinnedId(id);
    try {
      await saveSetting("pinnedNoteId", id);
      if (!(await notesWindowApi.isVisible())) await notesWindowApi.toggle();
    } catch {
      /* outside the application there is no notes window */
    }
  };

  return (
    <div className="flex min-h-0 flex-1 flex-col" data-testid="notes-page">
      <div className="flex items-center gap-2 border-b border-border px-4 py-3">
        <NotebookPen size={18} className="text-primary" />
        <h1 className="text-base font-semibold">Заметки</h1>
        <span className="text-xs text-muted-foreground">шпаргалка для созвона · нейронке не показывается</span>
        <Button size="sm" className="ml-auto" disabled={!loaded} onClick={addNote}>
          <Plus size={14} />
          Заметка
        </Button>
      </div>
      {failure && (
        <div role="alert" className="mx-4 mt-3 flex items-center gap-2 rounded-md border border-destructive/40 bg-destructive/10 px-3 py-2 text-sm text-destructive">
          <span className="flex-1 break-words">{failure}</span>
          <Button size="sm" variant="outline" onClick={() => immediate(sync.list)}>
            <RotateCw size={13} />
            Повторить
          </Button>
        </div>
      )}
      <div className="flex min-h-0 flex-1">
        <div className="flex w-[220px] shrink-0 flex-col border-r border-border">
          <div className="min-h-0 flex-1 space-y-0.5 overflow-y-auto p-2">
            {notes.length === 0 ? (
              <p className="px-2 py-3 text-xs text-muted-foreground">Пока пусто. «Заметка» — и можно писать.</p>
            ) : (
              notes.map((n) => (
                <div
                  key={n.id}
                  draggable={renamingId !== n.id}
                  onDragStart={(e) => {
                    e.dataTransfer.effectAllowed = "move";
                    setDragNote(n.id);
                  }}
                  onDragOver={(e) => dragNote && e.preventDefault()}
                  onDrop={(e) => {
                    e.preventDefault();
                    if (dragNote && dragNote !== n.id) immediate(moveById(latest(), dragNote, n.id));
                  }}
                  onDragEnd={() => setDragNote(null)}
                  onClick={() => {
                    setNoteId(n.id);
                    setPageId(null);
                  }}
                  data-testid="note-row"
                  className={cn(
                    "group flex cursor-pointer items-center gap-1 rounded-md px-1.5 py-1.5 text-sm",
                    n.id === note?.id ? "bg-primary/10 text-foreground" : "hover:bg-accent",
                  )}
                >
                  <GripVertical size={14} className="shrink-0 cursor-grab text-muted-foreground/60" />
                  {renamingId === n.id ? (
                    <input
                      autoFocus
                      aria-label="Название заметки"
                      value={n.title}
                      onClick={(e) => e.stopPropagation()}
                      onChange={(e) => immediate(updateNote(latest(), n.id, (x) => ({ ...x, title: e.target.value }), null))}
                      onBlur={() => setRenamingId(null)}
                      onKeyDown={(e) => (e.key === "Enter" || e.key === "Escape") && setRenamingId(null)}
                      className="min-w-0 flex-1 rounded border border-input bg-background px-1 py-0.5 text-sm outline-none"
                    />
                  ) : (
                    <span
                      className="min-w-0 flex-1 truncate"
                      title="Двойной клик — переименовать"
                      onDoubleClick={(e) => {
                        e.stopPropagation();
                        setRenamingId(n.id);
                      }}
                    >
                      {n.title}
                    </span>
                  )}
                  <span className="shrink-0 text-[10px] tabular-nums text-muted-foreground">{n.pages.length}</span>
                  <button
                    type="button"
                    title={pinnedId === n.id ? "Открепить" : "Закрепить поверх всех окон"}
                    aria-label={pinnedId === n.id ? "Открепить" : "Закрепить поверх всех окон"}
                    onClick={(e) => {
                      e.stopPropagation();
                      void togglePin(n.id);
                    }}
                    className={cn(
                      "shrink-0 rounded p-0.5",
                      pinnedId === n.id ? "text-primary" : "text-muted-foreground opacity-0 hover:text-foreground group-hover:opacity-100 focus:opacity-100",
                    )}
                  >
                    <Pin size={13} />
                  </button>
                  <button
                    type="button"
                    title="Удалить заметку"
                    onClick={(e) => {
                      e.stopPropagation();
                      deleteNote(n.id);
                    }}
                    className="shrink-0 rounded p-0.5 text-muted-foreground opacity-0 hover:text-destructive group-hover:opacity-100 focus:opacity-100"
                  >
                    <Trash2 size={13} />
                  </button>
                </div>
              ))
            )}
          </div>
          <div className="border-t border-border p-2">
            <Button size="sm" variant="ghost" className="w-full" disabled={!loaded} onClick={addNote}>
              <Plus size={14} />
              Заметка
            </Button>
          </div>
        </div>
        <div className="flex w-[180px] shrink-0 flex-col border-r border-border">
          {!note ? (
            <p className="p-3 text-xs text-muted-foreground">Выберите заметку.</p>
          ) : (
            <>
              <div className="min-h-0 flex-1 space-y-0.5 overflow-y-auto p-2">
                {note.pages.map((p) => (
                  <div
                    key={p.id}
                    draggable
                    onDragStart={(e) => {
                      e.dataTransfer.effectAllowed = "move";
                      setDragPage(p.id);
                    }}
                    onDragOver={(e) => dragPage && e.preventDefault()}
                    onDrop={(e) => {
                      e.preventDefault();
                      if (dragPage && dragPage !== p.id)
                        immediate(updateNote(latest(), note.id, (x) => ({ ...x, pages: moveById(x.pages, dragPage, p.id) }), null));
                    }}
                    onDragEnd={() => setDragPage(null)}
                    onClick={() => setPageId(p.id)}
                    data-testid="page-row"
                    className={cn(
                      "group flex cursor-pointer items-center gap-1 rounded-md px-2 py-1.5 text-sm",
                      p.id === page?.id ? "bg-primary/10" : "hover:bg-accent",
                    )}
                  >
                    <span className="min-w-0 flex-1 truncate">{p.title}</span>
                    {note.pages.length > 1 && (
                      <button
                        type="button"
                        title="Удалить страницу"
                        onClick={(e) => {
                          e.stopPropagation();
                          if (page?.id === p.id) setPageId(null);
                          immediate(updateNote(latest(), note.id, (x) => removePage(x, p.id), Date.now()));
                        }}
                        className="shrink-0 rounded p-0.5 text-muted-foreground opacity-0 hover:text-destructive group-hover:opacity-100 focus:opacity-100"
                      >
                        <Trash2 size={13} />
                      </button>
                    )}
                  </div>
                ))}
              </div>
              <div className="border-t border-border p-2">
                <Button
                  size="sm"
                  variant="ghost"
                  className="w-full"
                  onClick={() => {
                    const current = latest().find((n) => n.id === note.id) ?? note;
                    const { note: changed, page: added } = addPage(current);
                    immediate(updateNote(latest(), note.id, () => changed, Date.now()));
                    setPageId(added.id);
                  }}
                >
                  <Plus size={14} />
                  Страница
                </Button>
              </div>
            </>
          )}
        </div>
        <div className="flex min-w-0 flex-1 flex-col p-4">
          {!note || !page ? (
            <p className="m-auto text-sm text-muted-foreground">Создайте заметку — она появится в закреплённом окне.</p>
          ) : (
            <>
              <div className="flex items-center gap-2">
                <input
                  aria-label="Название заметки"
                  placeholder="Название заметки"
                  value={note.title}
                  onChange={(e) => editNote((n) => ({ ...n, title: e.target.value }))}
                  className="h-9 min-w-0 flex-1 rounded-md border border-input bg-background px-3 text-sm outline-none focus:ring-2 focus:ring-ring"
                />
                <input
                  aria-label="Название страницы"
                  placeholder="Название страницы"
                  value={page.title}
                  onChange={(e) =>
                    editNote((n) => ({ ...n, pages: n.pages.map((p) => (p.id === page.id ? { ...p, title: e.target.value } : p)) }))
                  }
                  className="h-9 w-44 shrink-0 rounded-md border border-input bg-background px-3 text-sm outline-none focus:ring-2 focus:ring-ring"
                />
                <Button size="sm" variant="secondary" onClick={() => setPreview((v) => !v)}>
                  {preview ? <Pencil size={14} /> : <Eye size={14} />}
                  {preview ? "Править" : "Предпросмотр"}
                </Button>
              </div>
              {preview ? (
                <div className="mt-3 min-h-0 flex-1 overflow-y-auto rounded-md border border-border p-3 text-sm select-text">
                  {page.body.trim() ? <MarkdownText text={page.body} /> : <p className="text-muted-foreground">Страница пустая.</p>}
                </div>
              ) : (
                <textarea
                  aria-label="Текст страницы"
                  placeholder={EDITOR_PLACEHOLDER}
                  value={page.body}
                  onChange={(e) =>
                    editNote((n) => ({ ...n, pages: n.pages.map((p) => (p.id === page.id ? { ...p, body: e.target.value } : p)) }))
                  }
                  className="mt-3 min-h-0 flex-1 resize-none rounded-md border border-input bg-background p-3 font-mono text-sm outline-none select-text focus:ring-2 focus:ring-ring"
                />
              )}
            </>
          )}
        </div>
      </div>
    </div>
  );
}
