/**
 * The building blocks of every settings section: the section card, the field rows, switches,
 * selects, sliders, the folded advanced block and the dropdown they sit on. Every field is an
 * anchor that the page's search can scroll to and outline.
 */
import { createContext, useContext, useEffect, useId, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { Check, ChevronsUpDown, type LucideIcon } from "lucide-react";
import { cn } from "../../kit/cn";
import { Switch } from "../../kit/form";

/** Which field the page outlines, which advanced block it opens, and a counter raised on each choice. */
export interface FieldHighlight {
  label: string | null;
  openAdvancedIn: string | null;
  token: number;
}

export const NO_HIGHLIGHT: FieldHighlight = { label: null, openAdvancedIn: null, token: 0 };

export const FieldHighlightContext = createContext<FieldHighlight>(NO_HIGHLIGHT);

export function useFieldHighlight(): FieldHighlight {
  return useContext(FieldHighlightContext);
}

/** Field label → the element of the field shown under that label (one page-wide map). */
export const fieldAnchors = new Map<string, HTMLElement>();

// ---------------------------------------------------------------------------------------------
// Section card

export function SettingsSection({
  icon: Icon,
  title,
  description,
  action,
  children,
}: {
  icon: LucideIcon;
  title: string;
  description?: ReactNode;
  action?: ReactNode;
  children?: ReactNode;
}) {
  const titleId = useId();
  return (
    <section aria-labelledby={titleId} className="rounded-lg border border-border bg-card p-4 text-card-foreground">
      <div className="flex items-start gap-2.5">
        <span className="flex size-7 shrink-0 items-center justify-center rounded-md bg-primary/15 text-primary">
          <Icon className="size-4" aria-hidden />
        </span>
        <div className="min-w-0 flex-1">
          <h2 id={titleId} className="text-sm font-semibold leading-7">
            {title}
          </h2>
          {description && <p className="text-xs leading-relaxed text-muted-foreground">{description}</p>}
        </div>
        {action && <div className="shrink-0">{action}</div>}
      </div>
      {children && <div className="mt-4 flex flex-col gap-4">{children}</div>}
    </section>
  );
}

// ---------------------------------------------------------------------------------------------
// Fields

/** Registers itself under `label` while shown and draws the ring while the page outlines it. */
export function SettingsAnchor({ label, children, className }: { label: string; children?: ReactNode; className?: string }) {
  const ref = useRef<HTMLDivElement>(null);
  const highlight = useFieldHighlight();
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    fieldAnchors.set(label, el);
    return () => {
      // A newer field with the same label may have taken the entry over already.
      if (fieldAnchors.get(label) === el) fieldAnchors.delete(label);
    };
  }, [label]);
  const on = highlight.label === label;
  return (
    <div
      ref={ref}
      data-field={label}
      data-highlighted={on ? "true" : undefined}
      className={cn(
        "rounded-md transition-shadow duration-300",
        on && "ring-2 ring-primary/60 ring-offset-4 ring-offset-card",
        className,
      )}
    >
      {children}
    </div>
  );
}

function Hint({ children }: { children?: ReactNode }) {
  if (!children) return null;
  return <p className="text-xs leading-relaxed text-muted-foreground">{children}</p>;
}

export function SettingsField({ label, hint, children }: { label: string; hint?: ReactNode; children?: ReactNode }) {
  const labelId = useId();
  return (
    <SettingsAnchor label={label}>
      <div role="group" aria-labelledby={labelId} className="flex flex-col gap-1.5">
        <span id={labelId} className="text-sm font-medium text-foreground/90">
          {label}
        </span>
        {children}
        <Hint>{hint}</Hint>
      </div>
    </SettingsAnchor>
  );
}

export function SettingsToggle({
  label,
  hint,
  checked,
  onChange,
}: {
  label: string;
  hint?: ReactNode;
  checked: boolean;
  onChange: (checked: boolean) => void;
}) {
  return (
    <SettingsAnchor label={label}>
      <div className="flex items-center justify-between gap-4">
        <div className="min-w-0 flex-1 space-y-0.5">
          <span className="block text-sm font-medium text-foreground/90">{label}</span>
          <Hint>{hint}</Hint>
        </div>
        <Switch checked={checked} aria-label={label} onCheckedChange={() => onChange(!checked)} />
      </div>
    </SettingsAnchor>
  );
}

export interface SelectOption<T> {
  value: T;
  label: string;
}

export function SettingsSelect<T extends string | number>({
  value,
  options,
  onChange,
  panelClassName,
  ariaLabel,
  shown,
}: {
  value: T;
  options: readonly SelectOption<T>[];
  onChange: (value: T) => void;
  panelClassName?: string;
  ariaLabel?: string;
  /** What the trigger reads when that is not simply the current option's label. */
  shown?: string;
}) {
  const current = options.find((o) => o.value === value);
  return (
    <Dropdown
      panelClassName={panelClassName}
      trigger={(open) => (
        <button
          type="button"
          aria-haspopup="listbox"
          aria-expanded={open}
          aria-label={ariaLabel}
          className={cn(
            "flex h-9 w-full items-center justify-between gap-2 rounded-md border border-input bg-background px-3 text-left text-sm",
            "hover:bg-accent/50 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring",
          )}
        >
          <span className="truncate">{shown ?? (current ? current.label : String(value))}</span>
          <ChevronsUpDown className="size-3.5 shrink-0 text-muted-foreground" aria-hidden />
        </button>
      )}
    >
      {(close) =>
        options.map((o) => (
          <DropdownItem
            key={String(o.value)}
            active={o.value === value}
            onClick={() => {
              onChange(o.value);
              close();
            }}
          >
            <span className="flex-1 truncate">{o.label}</span>
            {o.value === value && <Check className="size-3.5 shrink-0" aria-hidden />}
          </DropdownItem>
        ))
      }
    </Dropdown>
  );
}

/** The filled share of a slider's track, in per cent. */
export function sliderFill(value: number, min: number, max: number): number {
  if (!(max > min)) return 0;
  return Math.min(100, Math.max(0, ((value - min) / (max - min)) * 100));
}

export function RangeSlider({
  value,
  min,
  max,
  step = 1,
  onChange,
  disabled,
  ariaLabel,
  valueText,
}: {
  value: number;
  min: number;
  max: number;
  step?: number;
  onChange: (value: number) => void;
  disabled?: boolean;
  ariaLabel?: string;
  valueText?: string;
}) {
  const fill = sliderFill(value, min, max);
  const style = {
    background: `linear-gradient(to right, var(--primary) 0%, var(--primary) ${fill}%, var(--input) ${fill}%, var(--input) 100%)`,
  } satisfies CSSProperties;
  return (
    <input
      type="range"
      min={min}
      max={max}
      step={step}
      value={value}
      disabled={disabled}
      aria-label={ariaLabel}
      aria-valuetext={valueText}
      onChange={(e) => onChange(Number(e.currentTarget.value))}
      style={style}
      className={cn(
        "h-1.5 w-full cursor-pointer appearance-none rounded-full disabled:cursor-not-allowed",
        "[&::-webkit-slider-thumb]:size-4 [&::-webkit-slider-thumb]:appearance-none [&::-webkit-slider-thumb]:rounded-full",
        "[&::-webkit-slider-thumb]:border-2 [&::-webkit-slider-thumb]:border-primary [&::-webkit-slider-thumb]:bg-background [&::-webkit-slider-thumb]:shadow",
      )}
    />
  );
}

export function SettingsSlider({
  label,
  hint,
  value,
  min,
  max,
  step,
  format,
  onChange,
  disabled,
}: {
  label: string;
  hint?: ReactNode;
  value: number;
  min: number;
  max: number;
  step: number;
  format: (value: number) => string;
  onChange: (value: number) => void;
  disabled?: boolean;
}) {
  return (
    <SettingsAnchor label={label}>
      <div className={cn("flex flex-col gap-2", disabled && "opacity-50")}>
        <div className="flex items-center justify-between gap-3">
          <span className="text-sm font-medium text-foreground/90">{label}</span>
          <span className="rounded border border-border bg-muted px-1.5 py-0.5 font-mono text-xs tabular-nums">{format(value)}</span>
        </div>
        <RangeSlider value={value} min={min} max={max} step={step} onChange={onChange} disabled={disabled} ariaLabel={label} valueText={format(value)} />
        <Hint>{hint}</Hint>
      </div>
    </SettingsAnchor>
  );
}

export function AdvancedSettings({
  section,
  label = "Расширенные настройки",
  children,
}: {
  section?: string;
  label?: string;
  children?: ReactNode;
}) {
  const [open, setOpen] = useState(false);
  const { token, openAdvancedIn } = useFieldHighlight();
  // The page opens the block of the field it scrolls to; the block stays open afterwards.
  useEffect(() => {
    if (section !== undefined && openAdvancedIn === section) setOpen(true);
  }, [token, openAdvancedIn, section]);
  return (
    <div className="flex flex-col gap-4">
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="inline-flex w-fit items-center gap-1.5 rounded-md px-1.5 py-1 text-xs text-muted-foreground hover:bg-accent hover:text-accent-foreground"
      >
        <ChevronsUpDown className="size-3.5" aria-hidden />
        {label}
      </button>
      {open && <div className="flex flex-col gap-4 border-t border-border pt-4">{children}</div>}
    </div>
  );
}

// ---------------------------------------------------------------------------------------------
// Dropdown

export function Dropdown({
  trigger,
  children,
  align = "start",
  panelClassName,
  listClassName,
}: {
  trigger: ReactNode | ((open: boolean) => ReactNode);
  children: (close: () => void) => ReactNode;
  align?: "start" | "end";
  panelClassName?: string;
  listClassName?: string;
}) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onDown);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);
  const close = () => setOpen(false);
  return (
    <div ref={root} className="relative">
      <div onClick={() => setOpen((o) => !o)}>{typeof trigger === "function" ? trigger(open) : trigger}</div>
      {open && (
        <div
          className={cn(
            "absolute top-full z-50 mt-1 min-w-full rounded-md border border-border bg-popover p-1 text-popover-foreground shadow-lg",
            align === "end" ? "right-0" : "left-0",
            panelClassName,
          )}
        >
          <div role="listbox" className={cn("max-h-[18rem] overflow-y-auto", listClassName)}>
            {children(close)}
          </div>
        </div>
      )}
    </div>
  );
}

export function DropdownItem({
  active,
  onClick,
  children,
  className,
  disabled,
  title,
}: {
  active?: boolean;
  onClick?: () => void;
  children?: ReactNode;
  className?: string;
  disabled?: boolean;
  title?: string;
}) {
  return (
    <button
      type="button"
      role="option"
      aria-selected={!!active}
      disabled={disabled}
      title={title}
      onClick={onClick}
      className={cn(
        "flex w-full items-center gap-2 rounded px-2 py-1.5 text-left text-sm hover:bg-accent hover:text-accent-foreground",
        "disabled:pointer-events-none disabled:opacity-50",
        active && "text-primary hover:text-primary",
        className,
      )}
    >
      {children}
    </button>
  );
}

export function DropdownGroupLabel({ children }: { children?: ReactNode }) {
  return <div className="px-2 pb-1 pt-2 text-[10px] font-semibold uppercase tracking-wider text-muted-foreground">{children}</div>;
}
