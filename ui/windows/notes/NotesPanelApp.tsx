import { useEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { ChevronLeft, ChevronRight, ChevronsDownUp, ChevronsUpDown, Eye, FilePlus, GripHorizontal, Palette, Pencil, Plus, X } from "lucide-react";
import { secondaryApi } from "../../bridge/commands";
import { AppEvents, onEvent } from "../../bridge/events";
import { cn } from "../../kit/cn";
import { MarkdownText } from "../../kit/MarkdownText";
import { applyAppearance } from "../../kit/theme";
import { currentWindow, startDragFrom, toggleCollapse, type CollapseState, type ResizeDirection } from "../windowApi";
import { loadNotes, newNote, newNotePage, onNotesChanged, saveNotes, type StoredNote } from "./notes";
import { NotesSync } from "./notesSync";
import { PAPER_COLORS, paperColor } from "./paper";
import { TEXT } from "./texts";

const SAVE_DELAY_MS = 800;
const COLLAPSED_HEIGHT = 40;
const EXPANDED_SIZE = { width: 420, height: 520 };

const ignore = () => {};

interface AppearancePayload {
  theme?: string;
  accentColor?: string;
  overlayOpacity?: number;
  notesOpacity?: unknown;
  notesFontSize?: unknown;
}

export function NotesPanelApp() {
  const [notes, setNotes] = useState<StoredNote[]>([]);
  // The current note is kept by id: a reload or merge may insert another window's note before it.
  const [noteId, setNoteId] = useState<string | null>(null);
  const [pageIndex, setPageIndex] = useState(0);
  const [editing, setEditing] = useState(false);
  const [renaming, setRenaming] = useState(false);
  const [noteMenu, setNoteMenu] = useState(false);
  const [appearanceMenu, setAppearanceMenu] = useState(false);
  const [opacity, setOpacity] = useState(1);
  const [opaque, setOpaque] = useState(false);
  const [fontSize, setFontSize] = useState(14);
  const [paper, setPaper] = useState("theme");
  const [collapse, setCollapse] = useState<CollapseState>({ collapsed: false, saved: null });
  const sync = useMemo(() => new NotesSync({ load: loadNotes, save: saveNotes }, setNotes, SAVE_DELAY_MS), []);
  const pinned = useRef<{ read: boolean; id: string }>({ read: false, id: "" });

  useEffect(() => {
    let alive = true;
    const selectPinned = () => {
      if (!pinned.current.read || !pinned.current.id) return;
      if (sync.list.some((n) => n.id === pinned.current.id)) {
        setNoteId(pinned.current.id);
        setPageIndex(0);
      }
    };
    void sync.load().then((ok) => {
      if (alive && ok) selectPinned();
    });
    secondaryApi
      .settings()
      .then((s) => {
        if (!alive) return;
        applyAppearance({ theme: s.theme, accentColor: s.accentColor, overlayOpacity: s.overlayOpacity });
        setOpacity(s.notesOpacity);
        setOpaque(Boolean(s.opaqueWindow));
        setFontSize(s.notesFontSize);
        setPaper(s.notesBackground);
        pinned.current = { read: true, id: s.pinnedNoteId ?? "" };
      })
      .catch(ignore);

    const subscriptions = [
      onNotesChanged(() => sync.changedElsewhere()),
      onEvent<AppearancePayload | null>(AppEvents.SessionAppearance, (p) => {
        if (!p) return;
        applyAppearance({ theme: p.theme ?? "system", accentColor: p.accentColor, overlayOpacity: p.overlayOpacity });
        if (typeof p.notesOpacity === "number") setOpacity(p.notesOpacity);
        if (typeof p.notesFontSize === "number") setFontSize(p.notesFontSize);
      }),
    ];
    const flush = () => void sync.flush().catch(ignore);
    window.addEventListener("beforeunload", flush);
    return () => {
      alive = false;
      window.removeEventListener("beforeunload", flush);
      flush();
      subscriptions.forEach((s) => s.then((off) => off()).catch(ignore));
    };
  }, [sync]);

  const found = noteId === null ? -1 : notes.findIndex((n) => n.id === noteId);
  const noteIndex = found >= 0 ? found : 0;
  const note: StoredNote | undefined = notes[noteIndex];
  const pages = note?.pages ?? [];
  const currentPage = pages.length > 0 ? Math.min(pageIndex, pages.length - 1) : 0;
  const page = pages[currentPage];
  const colors = paperColor(paper);

  const replaceNote = (next: StoredNote) => sync.list.map((n) => (n.id === next.id ? next : n));

  const editBody = (body: string) => {
    if (!note || !page) return;
    const pagesNext = note.pages.map((p, i) => (i === currentPage ? { ...p, body } : p));
    sync.schedule(replaceNote({ ...note, pages: pagesNext, updatedAt: Date.now() }));
  };

  const rename = (title: string) => {
    if (!note) return;
    sync.schedule(replaceNote({ ...note, title }));
  };

  const addPage = () => {
    if (!note) return;
    const added = newNotePage(`${TEXT.pagePrefix}${note.pages.length + 1}`);
    sync.schedule(replaceNote({ ...note, pages: [...note.pages, added] }));
    setPageIndex(note.pages.length);
  };

  const createNote = () => {
    const created = newNote();
    const list = [...sync.list, created];
    setNoteId(created.id);
    setPageIndex(0);
    setEditing(true);
    setRenaming(true);
    setNoteMenu(false);
    void sync.saveNow(list).catch(ignore);
  };

  const chooseNote = (id: string) => {
    setNoteId(id);
    setPageIndex(0);
    setEditing(false);
    setNoteMenu(false);
  };

  const movePage = (step: 1 | -1) => {
    setPageIndex(Math.min(Math.max(0, currentPage + step), Math.max(0, pages.length - 1)));
    setEditing(false);
  };

  const changeSetting = (key: "notesOpacity" | "notesFontSize" | "notesBackground", value: unknown) =>
    void secondaryApi.updateSetting(key, value).catch(ignore);

  const resizeFrom = (direction: ResizeDirection) => (e: React.MouseEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    currentWindow.startResizeDragging(direction).catch(ignore);
  };

  const paperStyle: CSSProperties = {
    opacity: opaque ? 1 : opacity,
    ...(colors.background ? { backgroundColor: colors.background, color: colors.text ?? undefined } : {}),
  };
  const editTitle = !page ? TEXT.createNote : editing ? TEXT.view : TEXT.edit;
  const collapsed = collapse.collapsed;

  return (
    <div
      data-testid="page-notes"
      data-collapsed={collapsed}
      data-paper={colors.id}
      className={cn(
        "relative flex h-full flex-col overflow-hidden rounded-[13px] border shadow-xl",
        !colors.background && "bg-card text-card-foreground",
      )}
      style={paperStyle}
    >
      {(noteMenu || appearanceMenu) && (
        <div
          data-testid="menu-backdrop"
          className="fixed inset-0 z-20"
          onClick={() => {
            setNoteMenu(false);
            setAppearanceMenu(false);
          }}
        />
      )}
      <header
        className={cn("relative flex h-[38px] shrink-0 items-center gap-1.5 px-2", !collapsed && "border-b border-current/10")}
        onMouseDown={(e) => startDragFrom(e)}
      >
        <GripHorizontal className="size-4 shrink-0 opacity-50" aria-hidden />
        {renaming && note ? (
          <input
            autoFocus
            data-testid="note-title-input"
            className="no-drag h-7 min-w-0 flex-1 rounded-md border border-current/20 bg-transparent px-2 text-sm font-semibold focus:outline-none"
            value={note.title}
            onChange={(e) => rename(e.target.value)}
            onBlur={() => setRenaming(false)}
            onKeyDown={(e) => {
              if (e.key === "Enter" || e.key === "Escape") setRenaming(false);
            }}
          />
        ) : (
          <button
            type="button"
            data-testid="note-title"
            title={note ? `${note.title} ${TEXT.renameHintSuffix}` : TEXT.noNotesTitle}
            className="no-drag h-7 min-w-0 flex-1 cursor-pointer truncate rounded-md px-1.5 text-left text-sm font-semibold hover:bg-current/5"
            onClick={() => setNoteMenu((o) => !o)}
            onDoubleClick={() => {
              if (note) {
                setNoteMenu(false);
                setRenaming(true);
              }
            }}
          >
            {note ? note.title : TEXT.noNotesTitle}
          </button>
        )}
        <HeaderButton
          title={editTitle}
          active={editing}
          onClick={() => {
            if (!page) createNote();
            else setEditing((e) => !e);
          }}
        >
          {!page ? <FilePlus className="size-4" /> : editing ? <Eye className="size-4" /> : <Pencil className="size-4" />}
        </HeaderButton>
        <HeaderButton title={TEXT.appearance} active={appearanceMenu} onClick={() => setAppearanceMenu((o) => !o)}>
          <Palette className="size-4" />
        </HeaderButton>
        <HeaderButton title={collapsed ? TEXT.expand : TEXT.collapse} onClick={async () => setCollapse(await toggleCollapse(currentWindow, collapse, COLLAPSED_HEIGHT, EXPANDED_SIZE))}>
          {collapsed ? <ChevronsUpDown className="size-4" /> : <ChevronsDownUp className="size-4" />}
        </HeaderButton>
        <HeaderButton title={TEXT.close} onClick={() => void currentWindow.hide().catch(ignore)}>
          <X className="size-4" />
        </HeaderButton>

        {noteMenu && (
          <div data-testid="note-menu" className="no-drag absolute left-7 top-9 z-30 max-h-64 w-60 overflow-y-auto rounded-lg border bg-popover p-1 text-sm text-popover-foreground shadow-xl">
            {notes.map((n, i) => (
              <button
                key={n.id}
                type="button"
                className={cn("block w-full cursor-pointer truncate rounded-md px-2 py-1.5 text-left hover:bg-accent", i === noteIndex && "font-semibold text-primary")}
                onClick={() => chooseNote(n.id)}
              >
                {n.title}
              </button>
            ))}
            <button type="button" className="flex w-full cursor-pointer items-center gap-1.5 rounded-md px-2 py-1.5 text-left text-primary hover:bg-accent" onClick={createNote}>
              <Plus className="size-3.5" aria-hidden />
              {TEXT.newNote.trim()}
            </button>
          </div>
        )}
        {appearanceMenu && (
          <div data-testid="appearance-menu" className="no-drag absolute right-2 top-9 z-30 w-72 rounded-lg border bg-popover p-3 text-xs text-popover-foreground shadow-xl">
            <label className="mb-1 block font-medium">{TEXT.opacity}</label>
            <input
              type="range"
              min={0.3}
              max={1}
              step={0.05}
              value={opacity}
              aria-label={TEXT.opacity}
              className="mb-3 w-full accent-[var(--primary)]"
              onChange={(e) => {
                const v = Number(e.target.value);
                setOpacity(v);
                changeSetting("notesOpacity", v);
              }}
            />
            <div className="mb-1 font-medium">{TEXT.paper}</div>
            <div className="mb-3 flex flex-wrap gap-1.5">
              {PAPER_COLORS.map((p) => (
                <button
                  key={p.id}
                  type="button"
                  title={p.label}
                  aria-label={p.label}
                  data-paper-swatch={p.id}
                  className={cn(
                    "size-6 cursor-pointer rounded-full border border-black/15",
                    p.id === colors.id && "ring-2 ring-primary ring-offset-2 ring-offset-popover",
                    !p.background && "bg-gradient-to-br from-card to-foreground/60",
                  )}
                  style={p.background ? { backgroundColor: p.background } : undefined}
                  onClick={() => {
                    setPaper(p.id);
                    changeSetting("notesBackground", p.id);
                  }}
                />
              ))}
            </div>
            <label className="mb-1 block font-medium">{TEXT.fontSize(fontSize)}</label>
            <input
              type="range"
              min={11}
              max={24}
              step={1}
              value={fontSize}
              aria-label={TEXT.fontSize(fontSize)}
              className="w-full accent-[var(--primary)]"
              onChange={(e) => {
                const v = Number(e.target.value);
                setFontSize(v);
                changeSetting("notesFontSize", v);
              }}
            />
          </div>
        )}
      </header>

      {!collapsed && (
        <>
          <div data-testid="notes-body" className="min-h-0 flex-1 overflow-y-auto px-3.5 py-3" style={{ fontSize: `${fontSize}px` }}>
            {!page ? (
              <div className="flex h-full flex-col items-center justify-center gap-3 opacity-80">
                <p>{TEXT.noNotesBody}</p>
                <button
                  type="button"
                  className="no-drag cursor-pointer rounded-md bg-primary px-3 py-1.5 text-sm font-medium text-primary-foreground hover:bg-primary/90"
                  onClick={createNote}
                >
                  {TEXT.createFirst}
                </button>
              </div>
            ) : editing ? (
              <textarea
                data-testid="page-editor"
                className="no-drag h-full min-h-40 w-full resize-none bg-transparent font-mono leading-relaxed placeholder:opacity-50 focus:outline-none"
                style={{ fontSize: "0.93em" }}
                placeholder={TEXT.editorPlaceholder}
                value={page.body}
                onChange={(e) => editBody(e.target.value)}
              />
            ) : page.body.trim() === "" ? (
              <p className="opacity-60">{TEXT.emptyPage}</p>
            ) : (
              <div className="select-text leading-relaxed">
                <MarkdownText text={page.body} />
              </div>
            )}
          </div>

          {note && page && (pages.length > 1 || editing) && (
            <footer data-testid="notes-footer" className="no-drag flex h-9 shrink-0 items-center gap-1 border-t border-current/10 px-2 text-xs">
              {pages.length > 1 ? (
                <>
                  <HeaderButton title={TEXT.prevPage} disabled={currentPage === 0} onClick={() => movePage(-1)}>
                    <ChevronLeft className="size-4" />
                  </HeaderButton>
                  <span data-testid="page-position" className="min-w-0 truncate">
                    {page.title}
                    {" · "}
                    {currentPage + 1}/{pages.length}
                  </span>
                  <HeaderButton title={TEXT.nextPage} disabled={currentPage >= pages.length - 1} onClick={() => movePage(1)}>
                    <ChevronRight className="size-4" />
                  </HeaderButton>
                </>
              ) : (
                <span data-testid="page-position" className="min-w-0 truncate px-1">
                  {page.title}
                </span>
              )}
              {editing && (
                <button
                  type="button"
                  className="ml-auto inline-flex h-7 cursor-pointer items-center gap-1 rounded-md border border-current/15 px-2 hover:bg-current/5"
                  onClick={addPage}
                >
                  <Plus className="size-3.5" aria-hidden />
                  {TEXT.addPage}
                </button>
              )}
            </footer>
          )}
          <div data-testid="resize-sw" className="absolute bottom-0 left-0 z-10 size-[14px] cursor-sw-resize" onMouseDown={resizeFrom("SouthWest")} />
          <div data-testid="resize-se" className="absolute bottom-0 right-0 z-10 size-[14px] cursor-se-resize" onMouseDown={resizeFrom("SouthEast")} />
        </>
      )}
    </div>
  );
}

function HeaderButton({
  title,
  onClick,
  active,
  disabled,
  children,
}: {
  title: string;
  onClick: () => void;
  active?: boolean;
  disabled?: boolean;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      disabled={disabled}
      onClick={onClick}
      className={cn(
        "no-drag inline-flex size-7 shrink-0 cursor-pointer items-center justify-center rounded-md opacity-70 hover:bg-current/10 hover:opacity-100 disabled:pointer-events-none disabled:opacity-25",
        active && "bg-current/10 opacity-100",
      )}
    >
      {children}
    </button>
  );
}
