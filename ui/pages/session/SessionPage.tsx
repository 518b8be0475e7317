/**
 * The session page: start, pause and stop, the live transcript, one feed of hints and answers,
 * the question box with screenshots, the notes the assistant sees, the meters and the model
 * slots. Every session value and action comes from `useSession`; the page keeps view state only.
 */
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import {
  Crosshair,
  Eraser,
  FolderOpen,
  ImageIcon,
  Loader2,
  PanelLeftClose,
  PanelLeftOpen,
  PanelRightClose,
  PanelRightOpen,
  Pause,
  Pin,
  PinOff,
  Play,
  Scissors,
  SendHorizontal,
  Shield,
  ShieldCheck,
  Sparkles,
  Square,
  Trash2,
  X,
} from "lucide-react";
import { modelLabel } from "../../assistant/models";
import { altKeyLabel, isMacOs } from "../../audio/platform";
import { notesWindowApi } from "../../bridge/commands";
import { useKabinetState } from "../../kabinet/context";
import { Button } from "../../kit/Button";
import { cn } from "../../kit/cn";
import { PulseDot } from "../../kit/PulseDot";
import { TickingText } from "../../kit/TickingText";
import { Switch } from "../../kit/form";
import { formatElapsed } from "../../kit/format";
import { MarkdownText } from "../../kit/MarkdownText";
import { MAX_SNIPS } from "../../session/engine";
import type { AssistantAnswer, SuggestionItem, TranscriptEntry } from "../../session/records";
import type { SessionApi } from "../../session/SessionProvider";
import { ContextDialog } from "../contexts/ContextDialog";
import { usePlatformInfo, useSession } from "../session";
import { AudioMeters } from "./AudioMeters";
import { autoSpend, buildFeed, contextChipText, engineLabel, fileNameOf, newestBatchKey, rub, segmentsText, startWarnings } from "./feed";
import { usePersistedFlag, usePersistedNumber } from "./hooks";
import { SplitHandle } from "./SplitHandle";
import { COLLAPSED_KEY, NOTES, SPLIT, notesFromPointer, splitFromPointer } from "./storedValues";
import { TEXT } from "./texts";

const spinner = (size = 14) => <Loader2 size={size} className="animate-spin" />;

export function SessionPage() {
  const s = useSession();
  const platform = usePlatformInfo();
  const kabinet = useKabinetState();
  const running = s.status !== "idle";
  const busy = s.transitioning !== null;

  const [dialogOpen, setDialogOpen] = useState(false);
  const [notesShown, setNotesShown] = useState(false);
  const [split, setSplit] = usePersistedNumber(SPLIT.key, SPLIT.fallback);
  const [notesShare, setNotesShare] = usePersistedNumber(NOTES.key, NOTES.fallback);
  const [collapsed, setCollapsed] = usePersistedFlag(COLLAPSED_KEY, false);
  const area = useRef<HTMLDivElement>(null);
  const column = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let alive = true;
    notesWindowApi.isVisible().then(
      (v) => alive && setNotesShown(v === true),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);

  const granted = platform?.permissions?.find((p) => p.id === "screen-recording")?.granted;
  const warnings = startWarnings({
    running,
    isMacOs: platform ? isMacOs(platform) : null,
    screenRecordingGranted: typeof granted === "boolean" ? granted : null,
    zenroApiKey: s.settings.zenroApiKey ?? "",
    kabinetConnected: kabinet?.connected ?? false,
    kabinetZenroConnected: kabinet?.me?.zenro?.connected === true,
  });

  const dragSplit = (x: number) => {
    const r = area.current?.getBoundingClientRect();
    const v = r ? splitFromPointer(r, x) : null;
    if (v !== null) setSplit(v);
  };
  const dragNotes = (_x: number, y: number) => {
    const r = column.current?.getBoundingClientRect();
    const v = r ? notesFromPointer(r, y) : null;
    if (v !== null) setNotesShare(v);
  };

  const collapse = useCallback(() => setCollapsed(true), [setCollapsed]);
  const chip = contextChipText(s.callContext);
  const hasContext = s.callContext.trim() !== "";

  return (
    <section data-testid="session-page" data-status={s.status} className="flex min-h-0 flex-1 flex-col gap-2 px-4 pb-3 pt-3">
      {/* 1. Control bar */}
      <div className="flex shrink-0 items-center gap-2" data-testid="control-bar">
        {!running ? (
          <Button size="sm" onClick={() => setDialogOpen(true)} disabled={s.transitioning === "start"}>
            {s.transitioning === "start" ? (
              <>
                {spinner()}
                {TEXT.starting}
              </>
            ) : (
              <>
                <Play size={14} />
                {TEXT.start}
              </>
            )}
          </Button>
        ) : (
          <>
            <Button size="sm" variant="destructive" onClick={() => void s.stop()} disabled={busy}>
              {s.transitioning === "stop" ? (
                <>
                  {spinner()}
                  {TEXT.stopping}
                </>
              ) : (
                <>
                  <Square size={12} fill="currentColor" />
                  {TEXT.stop}
                </>
              )}
            </Button>
            <Button
              size="sm"
              variant="secondary"
              className="w-8 px-0"
              aria-label={s.status === "paused" ? TEXT.resume : TEXT.pause}
              onClick={() => void s.togglePause()}
              disabled={busy}
            >
              {s.status === "paused" ? <Play size={14} /> : <Pause size={14} />}
            </Button>
            {s.settings.recordingMode !== "vad" && (
              <Button size="sm" variant="outline" title={TEXT.captureTip} onClick={() => s.triggerCapture()}>
                <Crosshair size={14} />
                {TEXT.capture}
              </Button>
            )}
          </>
        )}
        <span className="ml-1 flex shrink-0 items-center gap-1.5 font-mono text-sm tabular-nums" data-testid="timer">
          <PulseDot
            on={s.status === "recording"}
            beat={s.elapsed}
            className={cn("size-2 rounded-full", s.status === "recording" ? "bg-destructive" : "bg-muted-foreground/30")}
          />
          <TickingText text={formatElapsed(s.elapsed)} />
        </span>
        <AudioMeters
          running={running}
          settings={s.settings}
          audioLevels={s.audioLevels}
          micDevices={s.micDevices}
          refreshMicDevices={s.refreshMicDevices}
          updateSetting={s.updateSetting}
        />
        <button
          type="button"
          data-testid="context-chip"
          title={hasContext ? s.callContext : TEXT.contextTip}
          disabled={busy}
          onClick={() => setDialogOpen(true)}
          className={cn(
            "min-w-0 max-w-64 shrink truncate rounded-full border px-3 py-1 text-xs transition-colors disabled:pointer-events-none disabled:opacity-50",
            hasContext
              ? "border-primary/40 bg-primary/15 text-foreground hover:bg-primary/25"
              : "border-border text-muted-foreground hover:bg-accent hover:text-accent-foreground",
          )}
        >
          {chip}
        </button>
        <div className="ml-auto flex shrink-0 items-center gap-1.5">
          <Button
            size="sm"
            variant={notesShown ? "primary" : "ghost"}
            title={TEXT.notesTip}
            aria-pressed={notesShown}
            onClick={() =>
              void notesWindowApi.toggle().then(
                (v) => setNotesShown(v === true),
                () => {},
              )
            }
          >
            {notesShown ? <PinOff size={14} /> : <Pin size={14} />}
            {TEXT.notes}
          </Button>
          <Button size="sm" variant="ghost" onClick={() => void s.toggleOverlay()} aria-pressed={s.overlayVisible}>
            {s.overlayVisible ? <PanelRightClose size={14} /> : <PanelRightOpen size={14} />}
            {TEXT.overlay}
          </Button>
          <Button
            size="sm"
            variant="outline"
            className="w-40"
            title={TEXT.protectionTip}
            aria-pressed={s.contentProtection}
            onClick={() => void s.setContentProtection(!s.contentProtection)}
          >
            {s.contentProtection ? <ShieldCheck size={14} className="text-success" /> : <Shield size={14} />}
            {s.contentProtection ? TEXT.protectedOn : TEXT.protectedOff}
          </Button>
        </div>
      </div>

      {/* 2. Saved banner */}
      {!running && s.lastSaved && (
        <div className="flex shrink-0 items-center gap-2 rounded-lg border border-success/30 bg-success/10 px-3 py-1.5 text-xs" data-testid="saved-banner">
          <span className="min-w-0 flex-1 truncate">
            {TEXT.savedLead}
            <span className="font-medium" title={s.lastSaved.video}>
              {fileNameOf(s.lastSaved.video)}
            </span>
            {s.lastSaved.report ? TEXT.savedReport : ""}
          </span>
          <Button size="sm" variant="ghost" className="h-6 px-2 text-xs" onClick={() => s.revealSaved()}>
            <FolderOpen size={13} />
            {TEXT.reveal}
          </Button>
        </div>
      )}

      {/* 3. Diagnostics */}
      {running && (
        <div className="flex shrink-0 flex-wrap items-center gap-x-3 gap-y-1 text-[11px] text-muted-foreground" data-testid="diag-line">
          <span>
            {TEXT.engine} <span className="text-foreground">{engineLabel(s.settings.transcriptionEngine)}</span>
          </span>
          <span className="tabular-nums">{segmentsText(s.diag)}</span>
          <span title={TEXT.spentTip} className="tabular-nums">
            {TEXT.spent} <span className="text-foreground">{rub(s.sessionSpendRub)}</span>
          </span>
          {s.diag.sent === 0 && <span className="text-warning">{TEXT.noSpeechYet}</span>}
        </div>
      )}

      {/* 4. Model slots */}
      <div className="no-scrollbar flex shrink-0 items-center gap-1.5 overflow-x-auto" data-testid="model-row">
        <span className="shrink-0 text-xs text-muted-foreground">{TEXT.model}</span>
        {s.settings.modelSlots.map((slot, i) => {
          const empty = slot == null || slot === "";
          return (
            <button
              key={i}
              type="button"
              disabled={empty}
              aria-pressed={i === s.activeSlot}
              onClick={() => s.setActiveSlot(i)}
              className={cn(
                "flex shrink-0 items-center gap-1.5 whitespace-nowrap rounded-md border px-2 py-1 text-xs transition-colors",
                "disabled:pointer-events-none disabled:opacity-40",
                i === s.activeSlot
                  ? "border-primary bg-primary/15 text-foreground"
                  : "border-border text-muted-foreground hover:bg-accent hover:text-accent-foreground",
              )}
            >
              <span className="font-mono text-[10px] opacity-70">
                {altKeyLabel()}+{i + 1}
              </span>
              {modelLabel(slot)}
            </button>
          );
        })}
      </div>

      {/* 5. Work area */}
      <div ref={area} className="flex min-h-0 flex-1" data-testid="work-area">
        {collapsed ? (
          <div className="flex w-10 shrink-0 flex-col items-center gap-3 rounded-lg border border-border bg-card py-2" data-testid="transcript-collapsed">
            <button
              type="button"
              title={TEXT.expandTip}
              onClick={() => setCollapsed(false)}
              className="rounded p-1 text-muted-foreground hover:bg-accent hover:text-accent-foreground"
            >
              <PanelLeftOpen size={16} />
            </button>
            <span className="rotate-180 text-xs font-medium text-muted-foreground [writing-mode:vertical-rl]">{TEXT.transcript}</span>
          </div>
        ) : (
          <>
            <div className="flex min-w-0 shrink-0 flex-col rounded-lg border border-border bg-card" style={{ width: `${split}%` }} data-testid="transcript">
              <TranscriptColumn
                running={running}
                onCollapse={collapse}
                transcript={s.transcript}
                interim={s.interim}
                speakerNames={s.speakerNames}
                clearTranscript={s.clearTranscript}
                renameSpeaker={s.renameSpeaker}
              />
            </div>
            <SplitHandle orientation="vertical" title={TEXT.splitTip} onDrag={dragSplit} />
          </>
        )}
        <div ref={column} className={cn("flex min-w-0 flex-1 flex-col", collapsed && "ml-2")} data-testid="right-column">
          <FeedPane
            suggestionsLog={s.suggestionsLog}
            answers={s.answers}
            autoSuggestUsage={s.autoSuggestUsage}
            budgetRub={s.settings.autoSuggestBudgetRub}
            autoSuggest={s.autoSuggest}
            generating={s.generating}
            pendingSnips={s.pendingSnips}
            setAutoSuggest={s.setAutoSuggest}
            requestSuggestions={s.requestSuggestions}
            clearFeed={s.clearFeed}
            expandLastQuestion={s.expandLastQuestion}
            submitAsk={s.submitAsk}
            captureSnip={s.captureSnip}
            clearPendingSnips={s.clearPendingSnips}
          />
          <SplitHandle orientation="horizontal" title={TEXT.notesSplitTip} onDrag={dragNotes} />
          <div className="flex shrink-0 flex-col gap-1.5 rounded-lg border border-border bg-card p-2.5" style={{ height: `${notesShare}%` }} data-testid="notes-pane">
            <div className="flex items-baseline gap-2">
              <span className="text-sm font-medium">{TEXT.notesHeading}</span>
              <span className="text-[11px] text-muted-foreground">{TEXT.notesRemark}</span>
            </div>
            <textarea
              aria-label={TEXT.notesHeading}
              placeholder={TEXT.notesPlaceholder}
              value={s.sessionNotes}
              onChange={(e) => s.setSessionNotes(e.target.value)}
              className="min-h-0 w-full flex-1 resize-none select-text rounded-md border border-input bg-background px-2.5 py-1.5 text-sm leading-relaxed placeholder:text-muted-foreground focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring"
            />
          </div>
        </div>
      </div>

      <ContextDialog
        open={dialogOpen}
        initialBody={s.callContext}
        actionLabel={running ? TEXT.applyContext : undefined}
        warnings={running ? [] : warnings}
        onClose={() => setDialogOpen(false)}
        onStart={(body) => {
          s.setCallContext(body);
          setDialogOpen(false);
          if (s.status === "idle") void s.start();
        }}
      />
    </section>
  );
}

type TranscriptProps = Pick<SessionApi, "transcript" | "interim" | "speakerNames" | "clearTranscript" | "renameSpeaker"> & {
  running: boolean;
  onCollapse: () => void;
};

/**
 * The live transcript: follows new lines while the view is near its bottom. It takes only the
 * values it shows, so the meters' and the clock's ticks do not draw it again.
 */
const TranscriptColumn = memo(function TranscriptColumn({ running, onCollapse, ...s }: TranscriptProps) {
  const list = useRef<HTMLDivElement>(null);
  const atBottom = useRef(true);
  const [editing, setEditing] = useState<{ voice: number; text: string } | null>(null);

  useLayoutEffect(() => {
    const el = list.current;
    if (el && atBottom.current) el.scrollTo?.({ top: el.scrollHeight, behavior: "smooth" });
  }, [s.transcript, s.interim]);

  const empty = s.transcript.length === 0 && !s.interim;
  return (
    <>
      <div className="flex shrink-0 items-center gap-1 border-b border-border px-3 py-1.5">
        <span className="flex-1 text-sm font-medium">{TEXT.transcript}</span>
        <Button size="sm" variant="ghost" className="h-6 px-2 text-xs" onClick={() => s.clearTranscript()}>
          <Trash2 size={12} />
          {TEXT.clear}
        </Button>
        <button type="button" title={TEXT.collapseTip} onClick={onCollapse} className="rounded p-1 text-muted-foreground hover:bg-accent hover:text-accent-foreground">
          <PanelLeftClose size={15} />
        </button>
      </div>
      <div
        ref={list}
        className="min-h-0 flex-1 select-text space-y-2 overflow-y-auto px-3 py-2 text-sm"
        data-testid="transcript-list"
        onScroll={(e) => {
          const el = e.currentTarget;
          atBottom.current = el.scrollHeight - el.scrollTop - el.clientHeight <= 80;
        }}
      >
        {empty && (
          <p className="pt-6 text-center text-xs text-muted-foreground">{running ? TEXT.listening : TEXT.startToListen}</p>
        )}
        {s.transcript.map((line) => (
          <TranscriptLine
            key={line.id}
            line={line}
            editing={editing && editing.voice === line.voice ? editing : null}
            setEditing={setEditing}
            speakerNames={s.speakerNames}
            renameSpeaker={s.renameSpeaker}
          />
        ))}
        {s.interim && (
          <div className="rounded-md border border-dashed border-border px-2 py-1 italic text-muted-foreground" data-testid="interim">
            {s.interim}
          </div>
        )}
      </div>
    </>
  );
});

type Editing = { voice: number; text: string } | null;

interface LineProps {
  line: TranscriptEntry;
  editing: Editing;
  setEditing: (e: Editing) => void;
  speakerNames: SessionApi["speakerNames"];
  renameSpeaker: SessionApi["renameSpeaker"];
}

const TranscriptLine = memo(function TranscriptLine({ line, editing, setEditing, speakerNames, renameSpeaker }: LineProps) {
  if (line.marker === "suggestion") {
    return (
      <div className="flex items-center gap-2 text-[11px] text-muted-foreground" title={TEXT.markerTip} data-testid="transcript-marker">
        <Sparkles size={11} className="text-primary" />
        <span>{TEXT.markerLine}</span>
        <span className="font-mono tabular-nums opacity-70">{line.at}</span>
      </div>
    );
  }
  const mine = line.speaker === "coach";
  const voice = line.voice;
  let label;
  if (mine) label = <span className="font-medium text-success">{TEXT.you}</span>;
  else if (voice == null) label = <span className="font-medium text-foreground/80">{TEXT.otherSide}</span>;
  else if (editing && editing.voice === voice)
    label = <SpeakerEditor voice={voice} editing={editing} setEditing={setEditing} renameSpeaker={renameSpeaker} />;
  else
    label = (
      <button
        type="button"
        title={TEXT.renameTip}
        onClick={() => setEditing({ voice, text: speakerNames[String(voice)] ?? "" })}
        className="rounded font-medium text-primary hover:underline"
      >
        {speakerNames[String(voice)]?.trim() || TEXT.speaker(voice)}
      </button>
    );
  return (
    <div className={cn("leading-relaxed", mine && "border-l-2 border-success pl-2")} data-testid="transcript-line">
      <div className="flex items-center gap-1 text-[11px]">
        {label}
        <span className="text-muted-foreground"> · </span>
        <span className="font-mono tabular-nums text-muted-foreground">{line.at}</span>
      </div>
      <div className="break-words">{line.text}</div>
    </div>
  );
});

/** One inline editor for one voice; Enter or leaving saves, Escape drops the change. */
function SpeakerEditor({
  voice,
  editing,
  setEditing,
  renameSpeaker,
}: {
  voice: number;
  editing: { voice: number; text: string };
  setEditing: (e: Editing) => void;
  renameSpeaker: SessionApi["renameSpeaker"];
}) {
  // Enter and Escape close the editor, and its removal may blur it: only the first ending counts.
  const done = useRef(false);
  const finish = (save: boolean) => {
    if (done.current) return;
    done.current = true;
    if (save) renameSpeaker(voice, editing.text);
    setEditing(null);
  };
  return (
    <input
      autoFocus
      aria-label={TEXT.renameTip}
      value={editing.text}
      placeholder={TEXT.speaker(voice)}
      onChange={(e) => setEditing({ voice, text: e.target.value })}
      onKeyDown={(e) => {
        if (e.key === "Enter") finish(true);
        else if (e.key === "Escape") finish(false);
      }}
      onBlur={() => finish(true)}
      className="h-6 w-36 select-text rounded border border-input bg-background px-1.5 text-xs focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring"
    />
  );
}

type FeedProps = Pick<
  SessionApi,
  | "suggestionsLog"
  | "answers"
  | "autoSuggestUsage"
  | "autoSuggest"
  | "generating"
  | "pendingSnips"
  | "setAutoSuggest"
  | "requestSuggestions"
  | "clearFeed"
  | "expandLastQuestion"
  | "submitAsk"
  | "captureSnip"
  | "clearPendingSnips"
> & { budgetRub: number };

/** The hint and answer feed with its header and the question box under it; drawn again only when what it shows changes. */
const FeedPane = memo(function FeedPane(s: FeedProps) {
  const feed = useMemo(() => buildFeed(s.suggestionsLog, s.answers), [s.suggestionsLog, s.answers]);
  const newest = newestBatchKey(feed);
  const spend = autoSpend(s.autoSuggestUsage, s.budgetRub);
  return (
    <div className="flex min-h-0 flex-1 flex-col rounded-lg border border-border bg-card" data-testid="feed-pane">
      <div className="flex shrink-0 items-center gap-1.5 border-b border-border px-2.5 py-1.5">
        <span className="mr-0.5 shrink-0 whitespace-nowrap text-sm font-medium">{TEXT.hintsHeading}</span>
        <label className="flex min-w-0 items-center gap-1.5 text-xs text-muted-foreground" title={TEXT.autoSuggestTip}>
          <Switch checked={s.autoSuggest} onCheckedChange={(v) => s.setAutoSuggest(v)} />
          <span className="truncate">{TEXT.autoSuggest}</span>
        </label>
        {spend && (
          <span className="truncate font-mono text-[11px] tabular-nums text-muted-foreground" title={spend.tooltip} data-testid="auto-spend">
            {spend.text}
          </span>
        )}
        <div className="ml-auto flex shrink-0 items-center gap-0.5">
          <Button size="sm" variant="secondary" className="h-7 px-2" onClick={() => void s.requestSuggestions()} disabled={s.generating}>
            {s.generating && spinner(13)}
            {TEXT.suggest}
          </Button>
          <button type="button" title={TEXT.clearFeedTip} onClick={() => s.clearFeed()} className="rounded p-1.5 text-muted-foreground hover:bg-accent hover:text-accent-foreground">
            <Eraser size={14} />
          </button>
        </div>
      </div>
      <div className="min-h-0 flex-1 select-text space-y-2 overflow-y-auto p-2.5" data-testid="feed">
        {feed.length === 0 && <p className="px-4 pt-6 text-center text-xs text-muted-foreground">{TEXT.emptyFeed}</p>}
        {feed.map((entry) =>
          entry.kind === "batch" ? (
            <BatchCard
              key={entry.key}
              at={entry.at}
              items={entry.items}
              onMore={entry.key === newest ? s.expandLastQuestion : null}
            />
          ) : (
            <AnswerCard key={entry.key} answer={entry.answer} />
          ),
        )}
      </div>
      <AskBox snips={s.pendingSnips} submitAsk={s.submitAsk} captureSnip={s.captureSnip} clearPendingSnips={s.clearPendingSnips} />
    </div>
  );
});

/** A hint batch; the newest one has "more" (`onMore`). */
const BatchCard = memo(function BatchCard({ at, items, onMore }: { at: string; items: SuggestionItem[]; onMore: (() => unknown) | null }) {
  return (
    <div className="rounded-lg border border-border bg-background/60 p-2.5" data-testid="feed-batch">
      <div className="mb-1.5 flex items-center gap-2 text-[11px]">
        <Sparkles size={12} className="text-primary" />
        <span className="font-medium uppercase tracking-wide text-primary">{TEXT.batchHeading}</span>
        {onMore && (
          <Button size="sm" variant="outline" className="h-5 rounded px-1.5 text-[10px]" title={TEXT.moreTip} onClick={() => void onMore()}>
            {TEXT.more}
          </Button>
        )}
        <span className="ml-auto font-mono tabular-nums text-muted-foreground">{at}</span>
      </div>
      <ol className="space-y-1 text-sm">
        {items.map((item, i) => (
          <li key={item.id} className="flex gap-2 leading-snug">
            <span className="w-4 shrink-0 text-right font-mono text-xs leading-5 text-muted-foreground">{i + 1}.</span>
            <span className="min-w-0 break-words">{item.text}</span>
          </li>
        ))}
      </ol>
    </div>
  );
});

const AnswerCard = memo(function AnswerCard({ answer }: { answer: AssistantAnswer }) {
  const previews = answer.imagePreviews ?? [];
  return (
    <div className="rounded-lg border border-primary/25 bg-primary/5 p-2.5" data-testid="feed-answer">
      <div className="mb-1.5 flex items-center gap-2 text-[11px]">
        {(previews.length > 0 || answer.hasImage) && <ImageIcon size={12} className="shrink-0 text-primary" data-testid="answer-image-mark" />}
        <span className="min-w-0 flex-1 truncate font-medium text-foreground">{answer.question}</span>
        <span className="shrink-0 font-mono tabular-nums text-muted-foreground">{answer.at}</span>
      </div>
      {previews.length > 0 && (
        <div className="mb-2 flex flex-wrap gap-1.5">
          {previews.map((src, i) => (
            <img key={i} src={src} alt={TEXT.previewAlt(i + 1)} className="max-h-24 rounded border border-border object-contain" />
          ))}
        </div>
      )}
      {answer.pending && !answer.answer ? (
        <div className="flex items-center gap-2 text-sm text-muted-foreground">
          {spinner(13)}
          {TEXT.thinking}
        </div>
      ) : (
        <div className="text-sm leading-relaxed">
          <MarkdownText text={answer.answer} />
          {answer.pending && <Loader2 size={11} className="mt-1 animate-spin text-muted-foreground" />}
        </div>
      )}
    </div>
  );
});

type AskProps = Pick<SessionApi, "submitAsk" | "captureSnip" | "clearPendingSnips"> & { snips: string[] };

function AskBox({ snips, ...s }: AskProps) {
  const [question, setQuestion] = useState("");
  const full = snips.length >= MAX_SNIPS;
  const canSend = question.trim() !== "" || snips.length > 0;
  const send = () => {
    const text = question.trim();
    if (!text && snips.length === 0) return;
    setQuestion("");
    void s.submitAsk(text);
  };
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      send();
    }
  };
  return (
    <div className="shrink-0 space-y-2 border-t border-border p-2.5" data-testid="ask-box">
      {snips.length > 0 && (
        <div className="flex items-center gap-2" data-testid="snip-strip">
          <div className="flex gap-1">
            {snips.map((src, i) => (
              <img key={i} src={src} alt={TEXT.snipAlt(i + 1)} className="size-9 rounded border border-border object-cover" />
            ))}
          </div>
          <div className="min-w-0 flex-1 text-[11px] leading-tight text-muted-foreground">
            <div className="text-foreground">{TEXT.snipCount(snips.length)}</div>
            <div>{TEXT.snipOrSend}</div>
          </div>
          <button type="button" title={TEXT.clearSnipsTip} onClick={() => s.clearPendingSnips()} className="rounded p-1 text-muted-foreground hover:bg-accent hover:text-accent-foreground">
            <X size={14} />
          </button>
        </div>
      )}
      <div className="flex items-center gap-1.5">
        <input
          aria-label={TEXT.askPlaceholder}
          placeholder={TEXT.askPlaceholder}
          value={question}
          onChange={(e) => setQuestion(e.target.value)}
          onKeyDown={onKey}
          className="h-8 min-w-0 flex-1 select-text rounded-md border border-input bg-background px-2.5 text-sm placeholder:text-muted-foreground focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring"
        />
        {/* The tooltip sits on a wrapper: a disabled button takes no pointer events. */}
        <span title={full ? TEXT.snipFullTip : TEXT.snipTip} data-testid="snip-button">
          <Button size="sm" variant="outline" disabled={full} onClick={() => void s.captureSnip()}>
            <Scissors size={13} />
            {TEXT.snip}
          </Button>
        </span>
        <Button size="sm" className="w-8 px-0" title={TEXT.ask} disabled={!canSend} onClick={send}>
          <SendHorizontal size={14} />
        </Button>
      </div>
    </div>
  );
}
