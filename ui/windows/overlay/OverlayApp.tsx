import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { flushSync } from "react-dom";
import {
  AArrowDown,
  AArrowUp,
  ChevronDown,
  ChevronsDownUp,
  ChevronsUpDown,
  Crop,
  Eraser,
  GripHorizontal,
  Image as ImageIcon,
  Lightbulb,
  LoaderCircle,
  Mic,
  MousePointerClick,
  Paperclip,
  SendHorizontal,
  ShieldCheck,
  ShieldOff,
  Sparkles,
  X,
} from "lucide-react";
import { contentProtectionApi, overlayApi, secondaryApi } from "../../bridge/commands";
import { AppEvents, emitEvent, onEvent } from "../../bridge/events";
import { cn } from "../../kit/cn";
import { PulseDot } from "../../kit/PulseDot";
import { TickingText } from "../../kit/TickingText";
import { formatElapsed } from "../../kit/format";
import { MarkdownText } from "../../kit/MarkdownText";
import { applyAppearance, clampOverlayOpacity } from "../../kit/theme";
import type { AssistantAnswer, SuggestionItem, TranscriptEntry } from "../../session/records";
import { currentWindow, startDragFrom, toggleCollapse, type CollapseState } from "../windowApi";
import { buildOverlayFeed, newestBatchKey, type FeedCard } from "./feed";
import { PaintedPointer, type PointerHandle } from "./PaintedPointer";
import {
  COLLAPSED_HEIGHT,
  EXPANDED_SIZE,
  MAX_SNIPS,
  TRANSCRIPT_SHOWN,
  appendTranscript,
  hidesSystemPointer,
  modelText,
  nearBottom,
  readStoredFontScale,
  readSuggestionState,
  remapVoices,
  rootFontSize,
  snipCount,
  snipLabel,
  speakerLabel,
  stepFontScale,
  storeFontScale,
} from "./state";
import { TEXT } from "./texts";

type Status = "idle" | "recording" | "paused";

interface AppearancePayload {
  accentColor?: string;
  overlayOpacity?: number;
}

const localStore = (): Storage | null => {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
};

const ignore = () => {};

export function OverlayApp() {
  const [transcript, setTranscript] = useState<TranscriptEntry[]>([]);
  const [interim, setInterim] = useState("");
  const [speakerNames, setSpeakerNames] = useState<Record<string, string>>({});
  const [hintItems, setHintItems] = useState<SuggestionItem[]>([]);
  const [generating, setGenerating] = useState(false);
  const [autoHints, setAutoHints] = useState(false);
  const [answers, setAnswers] = useState<AssistantAnswer[]>([]);
  const [notes, setNotes] = useState("");
  const [status, setStatus] = useState<Status>("idle");
  const [elapsed, setElapsed] = useState(0);
  const [model, setModel] = useState("Auto");
  const [clickThrough, setClickThrough] = useState(false);
  const [protection, setProtection] = useState(true);
  const [editMode, setEditMode] = useState(false);
  const [pointerInside, setPointerInside] = useState(false);
  const [fontScale, setFontScale] = useState(() => readStoredFontScale(localStore()));
  const [opacity, setOpacity] = useState(1);
  const [opaque, setOpaque] = useState(false);
  const [question, setQuestion] = useState("");
  const [snips, setSnips] = useState(0);
  const [collapse, setCollapse] = useState<CollapseState>({ collapsed: false, saved: null });
  const stickToBottom = useRef(true);
  const bodyRef = useRef<HTMLDivElement>(null);
  const endRef = useRef<HTMLDivElement>(null);
  const pointer = useRef<PointerHandle>(null);

  useEffect(() => {
    let alive = true;
    secondaryApi
      .settings()
      .then((s) => {
        if (!alive) return;
        applyAppearance({ theme: "dark", accentColor: s.accentColor, overlayOpacity: s.overlayOpacity });
        setOpacity(clampOverlayOpacity(s.overlayOpacity));
        setOpaque(Boolean(s.opaqueWindow));
        setProtection(s.contentProtection !== false);
      })
      .catch(ignore);

    const registrations = [
      onEvent<TranscriptEntry | null>(AppEvents.SessionTranscript, (entry) => setTranscript((list) => appendTranscript(list, entry))),
      onEvent(AppEvents.SessionSuggestionState, (payload) => {
        const state = readSuggestionState(payload);
        // Committed in this task: left to React's scheduler the new hint waits a task more,
        // behind whatever else the shared web process has queued. The sender sends these
        // at most every 60 ms, so nothing is lost by not batching them.
        flushSync(() => {
          setHintItems(state.items);
          setGenerating(state.generating);
          setAutoHints(state.auto);
        });
      }),
      onEvent<unknown>(AppEvents.SessionNotes, (text) => setNotes(typeof text === "string" ? text : "")),
      onEvent<unknown>(AppEvents.SessionInterim, (text) => setInterim(typeof text === "string" ? text : "")),
      onEvent<unknown>(AppEvents.SessionSpeakerNames, (names) =>
        setSpeakerNames(names && typeof names === "object" ? (names as Record<string, string>) : {}),
      ),
      onEvent<{ from?: unknown; to?: unknown } | null>(AppEvents.DiarizeRemap, (p) =>
        setTranscript((list) => remapVoices(list, p?.from, p?.to)),
      ),
      onEvent<unknown>(AppEvents.SessionAnswers, (list) => setAnswers(Array.isArray(list) ? (list as AssistantAnswer[]) : [])),
      onEvent<unknown>(AppEvents.SessionSnipAttachment, (n) => setSnips(snipCount(n))),
      onEvent<{ status?: Status; elapsed?: number } | null>(AppEvents.SessionStatus, (p) => {
        setStatus(p?.status ?? "idle");
        setElapsed(typeof p?.elapsed === "number" ? p.elapsed : 0);
      }),
      onEvent<unknown>(AppEvents.SessionActiveModel, (label) => setModel(typeof label === "string" ? label : "Auto")),
      onEvent<unknown>(AppEvents.OverlayClickThrough, (on) => setClickThrough(Boolean(on))),
      onEvent<unknown>(AppEvents.AppContentProtection, (on) => setProtection(Boolean(on))),
      onEvent<unknown>(AppEvents.OverlayEditMode, (on) => setEditMode(Boolean(on))),
      onEvent<unknown>(AppEvents.OverlayPointer, (p) => {
        if (Array.isArray(p) && typeof p[0] === "number" && typeof p[1] === "number") pointer.current?.moveTo(p[0], p[1]);
      }),
      onEvent<AppearancePayload | null>(AppEvents.SessionAppearance, (p) => {
        if (!p) return;
        applyAppearance({ ...p, theme: "dark" });
        setOpacity(clampOverlayOpacity(p.overlayOpacity));
      }),
    ];
    const all = Promise.all(registrations);
    all
      .then(() => {
        if (alive) void emitEvent(AppEvents.OverlayRequestSessionState).catch(ignore);
      })
      .catch(ignore);
    return () => {
      alive = false;
      registrations.forEach((r) => r.then((off) => off()).catch(ignore));
    };
  }, []);

  useEffect(() => {
    document.documentElement.style.fontSize = rootFontSize(fontScale);
  }, [fontScale]);

  const changeFont = (direction: 1 | -1) => {
    setFontScale((scale) => {
      const next = stepFontScale(scale, direction);
      storeFontScale(localStore(), next);
      return next;
    });
  };

  useEffect(() => {
    if (stickToBottom.current) endRef.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
  }, [transcript, interim]);

  // Section headers stack as they stick; the first one also hides what scrolls through the body's top padding.
  // Placed again when a header's height changes (font scale, wrapping) or the set of sections does, not on
  // every render: reading their heights forces a layout, and a hint's render is on the way to its paint.
  const notesShown = notes.trim() !== "";
  const collapsed = collapse.collapsed;
  useLayoutEffect(() => {
    const body = bodyRef.current;
    if (!body) return;
    const headers = Array.from(body.querySelectorAll<HTMLElement>("[data-sticky-header]"));
    const place = () => {
      let top = 0;
      headers.forEach((h, i) => {
        h.style.top = `${top}px`;
        h.style.setProperty("--sticky-cover", i === 0 ? "12px" : "0px");
        top += h.offsetHeight;
      });
    };
    place();
    if (typeof ResizeObserver === "undefined") return;
    const sizes = new ResizeObserver(place);
    headers.forEach((h) => sizes.observe(h));
    return () => sizes.disconnect();
  }, [notesShown, collapsed]);

  const feed = useMemo(() => buildOverlayFeed(hintItems, answers), [hintItems, answers]);
  const expandKey = newestBatchKey(feed);

  const toggleCollapsed = async () => {
    setCollapse(await toggleCollapse(currentWindow, collapse, COLLAPSED_HEIGHT, EXPANDED_SIZE));
  };

  const ask = () => {
    const text = question.trim();
    if (!text && snips === 0) return;
    setQuestion("");
    setSnips(0);
    void emitEvent(AppEvents.OverlayRequestAsk, { question: text }).catch(ignore);
  };

  const requestHints = () => {
    setGenerating(true);
    void emitEvent(AppEvents.OverlayRequestSuggestion).catch(ignore);
  };

  const send = (event: string) => () => void emitEvent(event).catch(ignore);
  const requestExpand = useCallback(() => void emitEvent(AppEvents.OverlayRequestExpand).catch(ignore), []);
  const hidePointer = hidesSystemPointer(protection, clickThrough);
  const canAsk = question.trim() !== "" || snips > 0;

  // No backdrop blur on the panel: the window is transparent and the panel fills the page, so there is
  // nothing behind it in the page to blur (the desktop below the window is not the page's to filter), and
  // a blur made every composited frame of the overlay cost the software renderer about a core.
  return (
    <div
      data-testid="page-overlay"
      data-collapsed={collapsed}
      className={cn(
        "flex h-full flex-col overflow-hidden rounded-[13px] border border-white/10 bg-background text-foreground shadow-xl",
        hidePointer && "cursor-hidden",
      )}
      style={{ opacity: opaque ? 1 : opacity }}
      onPointerEnter={() => setPointerInside(true)}
      onPointerLeave={() => setPointerInside(false)}
      onMouseMove={(e) => pointer.current?.moveTo(e.clientX, e.clientY)}
    >
      <header
        data-testid="overlay-header"
        className="flex h-10 shrink-0 items-center gap-2 border-b border-white/10 px-2.5"
        onMouseDown={(e) => startDragFrom(e)}
      >
        <GripHorizontal className="size-4 shrink-0 text-muted-foreground" aria-hidden />
        <PulseDot
          on={status === "recording"}
          beat={elapsed}
          data-testid="overlay-status-dot"
          className={cn("size-2 shrink-0 rounded-full", status === "recording" ? "bg-destructive" : "bg-muted-foreground/60")}
        />
        <TickingText
          data-testid="overlay-elapsed"
          className="font-mono text-xs tabular-nums text-muted-foreground"
          text={formatElapsed(elapsed)}
        />
        {editMode && (
          <span title={TEXT.editBadgeHint} className="rounded-full bg-warning/15 px-2 py-0.5 text-[0.65rem] font-medium text-warning">
            {TEXT.editBadge}
          </span>
        )}
        <div className="ml-auto flex items-center gap-0.5">
          <HeaderButton title={TEXT.fontSmaller} onClick={() => changeFont(-1)}>
            <AArrowDown className="size-4" />
          </HeaderButton>
          <HeaderButton title={TEXT.fontLarger} onClick={() => changeFont(1)}>
            <AArrowUp className="size-4" />
          </HeaderButton>
          <HeaderButton title={collapsed ? TEXT.expand : TEXT.collapse} onClick={() => void toggleCollapsed()}>
            {collapsed ? <ChevronsUpDown className="size-4" /> : <ChevronsDownUp className="size-4" />}
          </HeaderButton>
          <HeaderButton title={TEXT.close} onClick={() => void overlayApi.hide().catch(ignore)}>
            <X className="size-4" />
          </HeaderButton>
        </div>
      </header>

      {!collapsed && (
        <>
          {clickThrough && (
            <div data-testid="overlay-click-through-strip" className="shrink-0 bg-primary/15 px-3 py-1 text-[0.7rem] text-primary">
              {TEXT.clickThroughStrip}
            </div>
          )}
          <div
            data-testid="overlay-protection-strip"
            className={cn(
              "shrink-0 px-3 py-1 text-[0.7rem] font-medium",
              protection ? "bg-warning/15 text-warning" : "bg-destructive/20 text-destructive",
            )}
          >
            {protection ? TEXT.protectionOnLinuxStrip : TEXT.protectionOffStrip}
          </div>

          <div
            ref={bodyRef}
            data-testid="overlay-body"
            className="min-h-0 flex-1 overflow-y-auto px-2.5 pb-2 pt-3"
            onScroll={(e) => {
              const el = e.currentTarget;
              stickToBottom.current = nearBottom(el.scrollHeight, el.scrollTop, el.clientHeight);
            }}
          >
            <Section
              title={TEXT.hintsTitle}
              testId="section-hints"
              extra={
                <>
                  <span title={TEXT.modelHint} className="truncate text-[0.65rem] text-muted-foreground">
                    {TEXT.modelPrefix}
                    {modelText(model)}
                  </span>
                  <button
                    type="button"
                    role="switch"
                    aria-checked={autoHints}
                    data-testid="auto-hints"
                    title={autoHints ? TEXT.autoOnHint : TEXT.autoOffHint}
                    className={cn(
                      "no-drag shrink-0 cursor-pointer rounded-full border px-2 py-0.5 text-[0.65rem] font-medium",
                      autoHints ? "border-primary/50 bg-primary/15 text-primary" : "border-border text-muted-foreground hover:text-foreground",
                    )}
                    onClick={() => void emitEvent(AppEvents.OverlayToggleAutoSuggest, { enabled: !autoHints }).catch(ignore)}
                  >
                    {TEXT.autoPrefix}
                    {autoHints ? TEXT.autoOn : TEXT.autoOff}
                  </button>
                </>
              }
            >
              {generating && (
                <div data-testid="overlay-thinking" className="flex items-center gap-2 px-1 py-1.5 text-xs text-muted-foreground">
                  <LoaderCircle className="size-3.5 animate-spin" aria-hidden />
                  {TEXT.thinking}
                </div>
              )}
              {feed.length === 0 && !generating ? (
                <p className="px-1 py-2 text-xs leading-relaxed text-muted-foreground">{TEXT.feedEmpty}</p>
              ) : (
                <div className="flex flex-col gap-2">
                  {feed.map((card) => (
                    <FeedCardView key={card.key} card={card} expandable={card.key === expandKey} onExpand={requestExpand} />
                  ))}
                </div>
              )}
            </Section>

            {notesShown && (
              <Section title={TEXT.notesTitle} testId="section-notes">
                <p className="select-text whitespace-pre-wrap rounded-lg bg-card px-2.5 py-2 text-[0.8rem] leading-relaxed">{notes}</p>
              </Section>
            )}

            <Section title={TEXT.transcriptTitle} testId="section-transcript">
              {transcript.length === 0 && !interim ? (
                <p className="px-1 py-2 text-xs text-muted-foreground">{TEXT.transcriptEmpty}</p>
              ) : (
                <div data-testid="overlay-transcript" className="flex select-text flex-col gap-1 px-1 text-[0.8rem] leading-snug">
                  {transcript.slice(-TRANSCRIPT_SHOWN).map((entry) => (
                    <TranscriptLine key={entry.id} entry={entry} names={speakerNames} />
                  ))}
                  {interim && <p className="italic text-muted-foreground">{interim}…</p>}
                </div>
              )}
              <div ref={endRef} />
            </Section>
          </div>

          <div className="no-drag shrink-0 border-t border-white/10 px-2.5 pt-2">
            {snips > 0 && (
              <div data-testid="overlay-snips" className="mb-1.5 flex items-center gap-2 rounded-md bg-primary/10 px-2 py-1 text-[0.7rem] text-primary">
                <ImageIcon className="size-3.5 shrink-0" aria-hidden />
                <span className="flex-1">{snipLabel(snips)}</span>
                <button
                  type="button"
                  title={TEXT.snipRemove}
                  className="cursor-pointer rounded p-0.5 hover:bg-primary/20"
                  onClick={() => {
                    setSnips(0);
                    void emitEvent(AppEvents.OverlayClearSnipAttachment).catch(ignore);
                  }}
                >
                  <X className="size-3.5" />
                </button>
              </div>
            )}
            <div className="flex items-center gap-1.5">
              <input
                data-testid="overlay-question"
                value={question}
                placeholder={TEXT.questionPlaceholder}
                onChange={(e) => setQuestion(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter") {
                    e.preventDefault();
                    ask();
                  }
                }}
                className="h-8 min-w-0 flex-1 rounded-md border border-border bg-card px-2.5 text-[0.8rem] placeholder:text-muted-foreground focus:border-primary focus:outline-none"
              />
              <IconButton
                title={snips >= MAX_SNIPS ? TEXT.snipLimit : TEXT.snipButton}
                disabled={snips >= MAX_SNIPS}
                testId="overlay-snip"
                onClick={send(AppEvents.OverlayRequestSnip)}
              >
                <Crop className="size-4" />
              </IconButton>
              <IconButton title={TEXT.ask} disabled={!canAsk} testId="overlay-ask" primary onClick={ask}>
                <SendHorizontal className="size-4" />
              </IconButton>
            </div>
          </div>

          <div className="no-drag flex shrink-0 items-center gap-1.5 px-2.5 pb-2.5 pt-2">
            <button
              type="button"
              data-testid="overlay-suggest"
              disabled={generating}
              onClick={requestHints}
              className="inline-flex h-8 flex-1 cursor-pointer items-center justify-center gap-1.5 rounded-md bg-primary px-3 text-[0.8rem] font-semibold text-primary-foreground shadow-sm hover:bg-primary/90 disabled:pointer-events-none disabled:opacity-60"
            >
              {generating ? <LoaderCircle className="size-4 animate-spin" aria-hidden /> : <Sparkles className="size-4" aria-hidden />}
              {TEXT.suggest}
            </button>
            <IconButton title={TEXT.capture} onClick={send(AppEvents.OverlayRequestCapture)}>
              <Mic className="size-4" />
            </IconButton>
            <IconButton title={TEXT.clearTranscript} onClick={send(AppEvents.OverlayClearTranscript)}>
              <Eraser className="size-4" />
            </IconButton>
            <IconButton
              title={TEXT.clickThrough}
              active={clickThrough}
              testId="overlay-click-through"
              onClick={() => void overlayApi.setClickThrough(!clickThrough).catch(ignore)}
            >
              <MousePointerClick className="size-4" />
            </IconButton>
            <IconButton
              title={protection ? TEXT.protectionOn : TEXT.protectionOff}
              testId="overlay-protection"
              danger={!protection}
              onClick={() => void contentProtectionApi.set(!protection).catch(ignore)}
            >
              {protection ? <ShieldCheck className="size-4" /> : <ShieldOff className="size-4" />}
            </IconButton>
          </div>
        </>
      )}
      {hidePointer && pointerInside && <PaintedPointer ref={pointer} />}
    </div>
  );
}

function HeaderButton({ title, onClick, children }: { title: string; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      onClick={onClick}
      className="no-drag inline-flex size-7 cursor-pointer items-center justify-center rounded-md text-muted-foreground hover:bg-white/10 hover:text-foreground"
    >
      {children}
    </button>
  );
}

function IconButton({
  title,
  onClick,
  disabled,
  active,
  primary,
  danger,
  testId,
  children,
}: {
  title: string;
  onClick: () => void;
  disabled?: boolean;
  active?: boolean;
  primary?: boolean;
  danger?: boolean;
  testId?: string;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      disabled={disabled}
      data-testid={testId}
      data-active={active || undefined}
      onClick={onClick}
      className={cn(
        "inline-flex size-8 shrink-0 cursor-pointer items-center justify-center rounded-md border border-border bg-card text-muted-foreground hover:bg-accent hover:text-foreground disabled:pointer-events-none disabled:opacity-40",
        active && "border-primary/60 bg-primary/20 text-primary",
        primary && "border-primary/60 text-primary",
        danger && "border-destructive/60 bg-destructive/15 text-destructive",
      )}
    >
      {children}
    </button>
  );
}

function Section({ title, testId, extra, children }: { title: string; testId: string; extra?: ReactNode; children: ReactNode }) {
  const [open, setOpen] = useState(true);
  const toggle = useCallback(() => setOpen((o) => !o), []);
  // The header only lays out: the fold button and the extra controls are siblings, so that each
  // is its own control for the keyboard and for assistive technology.
  return (
    <section data-testid={testId} className="mb-2">
      <div
        data-sticky-header
        className="sticky z-10 flex items-center gap-2 bg-background py-1.5 before:pointer-events-none before:absolute before:inset-x-0 before:bottom-full before:h-[var(--sticky-cover)] before:bg-background"
      >
        <button type="button" aria-expanded={open} onClick={toggle} className="flex flex-1 cursor-pointer items-center gap-2 self-stretch">
          <ChevronDown className={cn("size-3.5 shrink-0 text-muted-foreground transition-transform", !open && "-rotate-90")} aria-hidden />
          <span className="shrink-0 text-[0.7rem] font-semibold uppercase tracking-wide text-muted-foreground">{title}</span>
        </button>
        {extra && <div className="flex min-w-0 items-center gap-2">{extra}</div>}
      </div>
      {open && <div className="pt-1">{children}</div>}
    </section>
  );
}

// Each suggestion state carries every recent item afresh: cards whose content is unchanged are not
// drawn again, so a new hint costs one card's render.
const FeedCardView = memo(FeedCardBody, (a, b) => a.expandable === b.expandable && a.onExpand === b.onExpand && sameCard(a.card, b.card));

function sameCard(a: FeedCard, b: FeedCard): boolean {
  if (a.kind === "batch" && b.kind === "batch")
    return a.items.length === b.items.length && a.items.every((item, i) => item.id === b.items[i].id && item.text === b.items[i].text);
  if (a.kind === "answer" && b.kind === "answer") {
    const x = a.answer;
    const y = b.answer;
    return x === y || (x.question === y.question && x.answer === y.answer && x.pending === y.pending && x.hasImage === y.hasImage);
  }
  return false;
}

function FeedCardBody({ card, expandable, onExpand }: { card: FeedCard; expandable: boolean; onExpand: () => void }) {
  if (card.kind === "batch") {
    return (
      <article data-testid="feed-batch" className="select-text rounded-lg border border-white/5 bg-card px-2.5 py-2">
        <ol className="flex flex-col gap-1 text-[0.85rem] leading-snug">
          {card.items.map((item, i) => (
            <li key={item.id} className="flex gap-1.5">
              <span className="shrink-0 font-semibold tabular-nums text-primary">{i + 1}.</span>
              <span>{item.text}</span>
            </li>
          ))}
        </ol>
        {expandable && (
          <button
            type="button"
            title={TEXT.expandAnswerHint}
            onClick={onExpand}
            className="no-drag mt-2 inline-flex h-6 cursor-pointer items-center rounded-md border border-primary/40 px-2 text-[0.7rem] font-medium text-primary hover:bg-primary/15"
          >
            {TEXT.expandAnswer}
          </button>
        )}
      </article>
    );
  }
  const a = card.answer;
  const waiting = a.pending && !a.answer;
  return (
    <article data-testid="feed-answer" className="select-text rounded-lg border border-primary/20 bg-card px-2.5 py-2">
      <div className="mb-1 flex items-center gap-1.5 text-[0.75rem] font-medium text-muted-foreground">
        {a.hasImage && <Paperclip data-testid="answer-has-image" className="size-3.5 shrink-0" aria-hidden />}
        <span className="truncate">{a.question}</span>
      </div>
      {waiting ? (
        <div className="flex items-center gap-2 text-xs text-muted-foreground">
          <LoaderCircle className="size-3.5 animate-spin" aria-hidden />
          {TEXT.thinking}
        </div>
      ) : (
        <div className="text-[0.85rem] leading-snug">
          <MarkdownText text={a.answer} />
          {a.pending && <LoaderCircle className="mt-1 size-3 animate-spin text-muted-foreground" aria-hidden />}
        </div>
      )}
    </article>
  );
}

const TranscriptLine = memo(TranscriptLineBody);

function TranscriptLineBody({ entry, names }: { entry: TranscriptEntry; names: Record<string, string> }) {
  if (entry.marker) {
    return (
      <p className="flex items-center gap-1 text-[0.7rem] text-primary">
        <Lightbulb className="size-3" aria-hidden />
        {TEXT.markerPrefix}
        {entry.at}
      </p>
    );
  }
  const mine = entry.speaker === "coach";
  return (
    <p>
      <span className={cn("font-mono text-[0.7rem] tabular-nums", mine ? "text-success" : "text-muted-foreground")}>{entry.at}</span>{" "}
      <span className={cn("font-semibold", mine ? "text-success" : "text-foreground")}>{speakerLabel(entry, names)}</span>{" "}
      <span>{entry.text}</span>
    </p>
  );
}
