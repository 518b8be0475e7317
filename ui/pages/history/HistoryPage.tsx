/** The history page: stored sessions on the left, the chosen one in full on the right. */
import { useCallback, useEffect, useRef, useState } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { FileAudio, FileDown, FileVideo, Trash2 } from "lucide-react";
import { sessionsApi, storageApi } from "../../bridge/commands";
import { refusedForGood } from "../../kabinet/upload";
import type { SessionRecord } from "../../session/records";
import { Button } from "../../kit/Button";
import { cn } from "../../kit/cn";
import { errorText } from "../../kit/errors";
import { Switch } from "../../kit/form";
import { useSession } from "../session";
import {
  detailsLine,
  formatDuration,
  formatSessionDate,
  hasText,
  HISTORY_TEXTS,
  isAudioPath,
  normalizeRecord,
  NOTICE_MS,
  reportFileName,
  speakerLabel,
  TITLE_MAX,
} from "./history";

const SPEAKER_COLOURS = ["text-sky-500", "text-amber-500", "text-violet-500", "text-rose-500", "text-lime-600"];

function speakerColour(speaker: string, voice?: number): string {
  if (speaker === "coach") return "text-primary";
  return SPEAKER_COLOURS[((voice ?? 1) - 1 + SPEAKER_COLOURS.length) % SPEAKER_COLOURS.length];
}

// An entry's height before it is measured: two lines of text and the padding.
const ENTRY_ESTIMATE_PX = 56;
const ENTRY_GAP_PX = 4;

/**
 * The list column. Only the entries in view (and a few around them) are in the
 * document: with thousands of stored sessions, building and laying out every
 * entry held the first paint and the scrolling frames up for seconds.
 */
function SessionList({ list, selectedId, onChoose }: { list: SessionRecord[]; selectedId: string | null; onChoose: (id: string) => void }) {
  const scroller = useRef<HTMLDivElement>(null);
  const rows = useVirtualizer({
    count: list.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ENTRY_ESTIMATE_PX,
    gap: ENTRY_GAP_PX,
    overscan: 8,
    getItemKey: (i) => list[i].id,
  });
  return (
    <div ref={scroller} className="min-h-0 flex-1 overflow-y-auto px-2 pb-3" data-testid="history-list">
      {list.length === 0 ? (
        <p className="px-2 py-3 text-xs leading-relaxed text-muted-foreground">Пока пусто. Завершите первую сессию — она появится здесь.</p>
      ) : (
        <div className="relative w-full" style={{ height: rows.getTotalSize() }}>
          {rows.getVirtualItems().map((row) => {
            const r = list[row.index];
            return (
              <button
                key={row.key}
                ref={rows.measureElement}
                data-index={row.index}
                type="button"
                onClick={() => onChoose(r.id)}
                aria-current={r.id === selectedId ? "true" : undefined}
                style={{ transform: `translateY(${row.start}px)` }}
                className={cn(
                  "absolute left-0 top-0 w-full rounded-md border px-2.5 py-2 text-left",
                  r.id === selectedId ? "border-primary/50 bg-primary/10" : "border-transparent hover:bg-accent",
                )}
              >
                <div className="truncate text-sm font-medium">{r.title || "Сессия"}</div>
                <div className="mt-0.5 text-xs text-muted-foreground">{detailsLine(r)}</div>
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}

export function HistoryPage() {
  const { settings, updateSetting } = useSession();
  const [list, setList] = useState<SessionRecord[]>([]);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [renaming, setRenaming] = useState(false);
  const [renameText, setRenameText] = useState("");
  const [saving, setSaving] = useState(false);
  const [deleteOpen, setDeleteOpen] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const noticeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const escaping = useRef(false);

  const showNotice = useCallback((text: string) => {
    if (noticeTimer.current) clearTimeout(noticeTimer.current);
    setNotice(text);
    noticeTimer.current = setTimeout(() => setNotice(null), NOTICE_MS);
  }, []);
  useEffect(() => () => {
    if (noticeTimer.current) clearTimeout(noticeTimer.current);
  }, []);

  const load = useCallback(async () => {
    let records: SessionRecord[] = [];
    try {
      records = (await sessionsApi.list()).map(normalizeRecord);
    } catch {
      records = [];
    }
    setList(records);
    setSelectedId(records[0]?.id ?? null);
  }, []);
  useEffect(() => {
    void load();
  }, [load]);

  const selected = list.find((r) => r.id === selectedId) ?? null;

  const choose = (id: string) => {
    setSelectedId(id);
    setRenaming(false);
    setRenameText("");
  };

  const commitRename = async () => {
    if (!selected || saving) return;
    const title = renameText.trim();
    if (!title) {
      setRenaming(false);
      showNotice(HISTORY_TEXTS.emptyTitle);
      return;
    }
    if (title === selected.title) {
      setRenaming(false);
      return;
    }
    setSaving(true);
    try {
      await sessionsApi.save({ ...selected, title });
      setList((l) => l.map((r) => (r.id === selected.id ? { ...r, title } : r)));
      setRenaming(false);
    } catch (error) {
      showNotice(HISTORY_TEXTS.renameFailed(errorText(error)));
    } finally {
      setSaving(false);
    }
  };

  const reveal = async (path: string) => {
    try {
      await storageApi.reveal(path);
    } catch {
      showNotice(HISTORY_TEXTS.fileMissing);
    }
  };

  const exportReport = async (r: SessionRecord) => {
    try {
      const path = await storageApi.exportReport(reportFileName(r), r.reportMd);
      await storageApi.reveal(path);
    } catch (error) {
      showNotice(HISTORY_TEXTS.reportFailed(errorText(error)));
    }
  };

  const remove = async (r: SessionRecord) => {
    setDeleting(true);
    try {
      await sessionsApi.delete(r.id, settings.deleteSessionWithVideo);
      setDeleteOpen(false);
      await load();
    } catch (error) {
      showNotice(HISTORY_TEXTS.deleteFailed(errorText(error)));
    } finally {
      setDeleting(false);
    }
  };

  return (
    <div className="flex min-h-0 flex-1" data-testid="history-page">
      <div className="flex w-64 shrink-0 flex-col border-r border-border">
        <h1 className="px-4 pb-2 pt-4 text-base font-semibold">История</h1>
        <SessionList list={list} selectedId={selectedId} onChoose={choose} />
      </div>
      <div className="min-w-0 flex-1 overflow-y-auto">
        {!selected ? (
          <div className="flex h-full items-center justify-center text-sm text-muted-foreground">Выберите сессию из списка</div>
        ) : (
          <div className="flex flex-col gap-4 px-6 py-4" data-testid="history-detail">
            <div className="flex items-start gap-3">
              <div className="min-w-0 flex-1">
                {renaming ? (
                  <input
                    autoFocus
                    aria-label="Название сессии"
                    maxLength={TITLE_MAX}
                    value={renameText}
                    disabled={saving}
                    onFocus={(e) => e.currentTarget.select()}
                    onChange={(e) => setRenameText(e.target.value)}
                    onKeyDown={(e) => {
                      if (e.key === "Enter") e.currentTarget.blur();
                      if (e.key === "Escape") {
                        escaping.current = true;
                        setRenaming(false);
                      }
                    }}
                    onBlur={() => {
                      if (escaping.current) {
                        escaping.current = false;
                        return;
                      }
                      void commitRename();
                    }}
                    className="w-full rounded-md border border-input bg-background px-2 py-1 text-lg font-semibold outline-none focus:ring-2 focus:ring-ring"
                  />
                ) : (
                  <button
                    type="button"
                    title="Переименовать сессию"
                    className="max-w-full truncate rounded text-left text-lg font-semibold hover:text-primary"
                    onClick={() => {
                      setRenameText(selected.title || "Сессия");
                      setRenaming(true);
                    }}
                  >
                    {selected.title || "Сессия"}
                  </button>
                )}
                <div className="mt-0.5 text-xs text-muted-foreground">
                  {formatSessionDate(selected.startedAtMs)}
                  {selected.durationSec > 0 && ` · ${formatDuration(selected.durationSec)}`}
                </div>
              </div>
              <div className="flex shrink-0 items-center gap-2">
                {selected.videoPath && (
                  <Button size="sm" variant="secondary" onClick={() => void reveal(selected.videoPath!)}>
                    {isAudioPath(selected.videoPath) ? <FileAudio size={14} /> : <FileVideo size={14} />}
                    Показать файл
                  </Button>
                )}
                {selected.reportMd !== "" && (
                  <Button size="sm" variant="secondary" onClick={() => void exportReport(selected)}>
                    <FileDown size={14} />
                    Отчёт .md
                  </Button>
                )}
                <Button size="icon" variant="ghost" className="size-8 text-muted-foreground hover:text-destructive" title="Удалить сессию" onClick={() => setDeleteOpen(true)}>
                  <Trash2 size={15} />
                </Button>
              </div>
            </div>
            {notice && (
              <div role="status" className="rounded-md border border-border bg-muted px-3 py-2 text-sm">
                {notice}
              </div>
            )}
            {selected.draft && (
              <div className="rounded-md border border-[color:var(--warning)]/40 bg-[color:var(--warning)]/10 px-3 py-2 text-sm">
                {selected.videoPath
                  ? "Сессия оборвалась до «Стоп». Запись восстановлена, транскрипт — на момент последнего автосохранения."
                  : "Сессия не дошла до «Стоп» — здесь то, что успело автосохраниться."}
              </div>
            )}
            {refusedForGood(selected) && (
              <div data-testid="kabinet-refused" className="rounded-md border border-destructive/40 bg-destructive/10 px-3 py-2 text-sm">
                <div>{HISTORY_TEXTS.kabinetRefused}</div>
                <div className="mt-0.5 break-words text-muted-foreground">{refusedForGood(selected)}</div>
              </div>
            )}
            <SessionContent record={selected} />
          </div>
        )}
      </div>
      {deleteOpen && selected && (
        <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/60 p-4" role="dialog" aria-modal="true" aria-label="Удалить сессию?">
          <div className="w-full max-w-sm rounded-xl border border-border bg-card p-5 text-card-foreground shadow-xl">
            <h2 className="text-base font-semibold">Удалить сессию?</h2>
            <p className="mt-2 text-sm text-muted-foreground">«{selected.title || "Сессия"}» будет удалена из истории. Это действие необратимо.</p>
            {selected.videoPath && (
              <div className="mt-4 flex items-center justify-between gap-3 text-sm">
                Удалить вместе с записью экрана
                <Switch
                  checked={settings.deleteSessionWithVideo}
                  onCheckedChange={(v) => void updateSetting("deleteSessionWithVideo", v).catch(() => {})}
                />
              </div>
            )}
            <div className="mt-5 flex justify-end gap-2">
              <Button size="sm" variant="secondary" disabled={deleting} onClick={() => setDeleteOpen(false)}>
                Отмена
              </Button>
              <Button size="sm" variant="destructive" disabled={deleting} onClick={() => void remove(selected)}>
                {deleting ? "Удаляю…" : "Удалить"}
              </Button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}

function Section({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <section>
      <h3 className="mb-1.5 text-xs font-semibold uppercase tracking-wide text-muted-foreground">{title}</h3>
      {children}
    </section>
  );
}

function SessionContent({ record: r }: { record: SessionRecord }) {
  if (!hasText(r)) {
    return (
      <p className="text-sm text-muted-foreground">
        {r.recovered
          ? "Запись восстановлена после сбоя — транскрипт той сессии не успел сохраниться."
          : "В этой сессии нет текстового содержимого."}
      </p>
    );
  }
  return (
    <div className="flex flex-col gap-5 select-text">
      {r.context.trim() && (
        <Section title="Контекст созвона">
          <p className="whitespace-pre-wrap text-sm">{r.context.trim()}</p>
        </Section>
      )}
      {r.notes.trim() && (
        <Section title="Заметки">
          <p className="whitespace-pre-wrap text-sm">{r.notes.trim()}</p>
        </Section>
      )}
      {r.transcript.length > 0 && (
        <Section title="Транскрипт">
          <div className="space-y-1 text-sm">
            {r.transcript.map((e) =>
              e.marker ? (
                <div key={e.id} className="text-xs italic text-muted-foreground">
                  <span className="mr-2 tabular-nums">{e.at}</span>запрошена подсказка
                </div>
              ) : (
                <div key={e.id}>
                  <span className="mr-2 text-xs tabular-nums text-muted-foreground">{e.at}</span>
                  <span className={cn("font-medium", speakerColour(e.speaker, e.voice))}>{speakerLabel(e, r.speakerNames)}:</span>{" "}
                  {e.text}
                </div>
              ),
            )}
          </div>
        </Section>
      )}
      {r.suggestions.length > 0 && (
        <Section title="Подсказки нейронки">
          <div className="space-y-1 text-sm">
            {r.suggestions.map((s) => (
              <div key={s.id}>
                <span className="mr-2 text-xs tabular-nums text-muted-foreground">{s.at}</span>
                {s.text}
              </div>
            ))}
          </div>
        </Section>
      )}
      {r.answers.length > 0 && (
        <Section title="Вопросы ассистенту">
          <div className="space-y-2">
            {r.answers.map((a) => (
              <div key={a.id} className="rounded-lg border border-border bg-card p-3 text-sm">
                <div className="text-xs tabular-nums text-muted-foreground">{a.at}</div>
                <div className="mt-1 font-medium">
                  {a.question}
                  {a.hasImage && " 📎"}
                </div>
                <p className="mt-1 whitespace-pre-wrap text-muted-foreground">{a.answer}</p>
              </div>
            ))}
          </div>
        </Section>
      )}
    </div>
  );
}
