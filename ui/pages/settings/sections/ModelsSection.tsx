import { ChevronsUpDown, Cpu, Sparkles } from "lucide-react";
import { isMacOs } from "../../../audio/platform";
import { AUTO_MODEL, AUTO_MODEL_HINT, MODEL_CATALOG, modelLabel, TIER_LABELS, type ModelInfo, type SlotValue } from "../../../assistant/models";
import { cn } from "../../../kit/cn";
import { Badge } from "../../../kit/form";
import { DetectorModelCard } from "../../services/ModelCards";
import { usePlatformInfo } from "../../session";
import { AdvancedSettings, Dropdown, DropdownGroupLabel, DropdownItem, RangeSlider, SettingsAnchor, SettingsField, SettingsSection } from "../controls";
import { BUDGET_POSITIONS, BUDGET_TICKS, budgetAtPosition, budgetPosition, budgetText, MODELS_TEXT, QUESTION_DETECTORS } from "../provider";
import type { SectionProps } from "./types";

/** The catalog's families in catalog order. */
function catalogGroups(): { provider: string; models: ModelInfo[] }[] {
  const groups: { provider: string; models: ModelInfo[] }[] = [];
  for (const m of MODEL_CATALOG) {
    const last = groups.at(-1);
    if (last?.provider === m.provider) last.models.push(m);
    else groups.push({ provider: m.provider, models: [m] });
  }
  return groups;
}

export function ModelPicker({
  value,
  onChange,
  allowAuto = true,
  allowEmpty = true,
  ariaLabel,
}: {
  value: SlotValue;
  onChange: (value: SlotValue) => void;
  allowAuto?: boolean;
  allowEmpty?: boolean;
  ariaLabel?: string;
}) {
  const empty = value == null || value === "";
  return (
    <Dropdown
      panelClassName="w-80"
      listClassName="max-h-[min(30rem,70vh)]"
      trigger={(open) => (
        <button
          type="button"
          aria-haspopup="listbox"
          aria-expanded={open}
          aria-label={ariaLabel}
          className="flex h-9 w-full items-center gap-2 rounded-md border border-input bg-background px-3 text-left text-sm hover:bg-accent/50 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring"
        >
          {value === AUTO_MODEL && <Sparkles className="size-3.5 shrink-0 text-primary" aria-hidden />}
          <span className={cn("flex-1 truncate", empty && "text-muted-foreground")}>{modelLabel(value)}</span>
          <ChevronsUpDown className="size-3.5 shrink-0 text-muted-foreground" aria-hidden />
        </button>
      )}
    >
      {(close) => {
        const choose = (v: SlotValue) => {
          onChange(v);
          close();
        };
        return (
          <>
            {allowEmpty && (
              <DropdownItem active={empty} onClick={() => choose(null)} className={cn(!empty && "text-muted-foreground")}>
                {MODELS_TEXT.noModel}
              </DropdownItem>
            )}
            {allowAuto && (
              <DropdownItem active={value === AUTO_MODEL} onClick={() => choose(AUTO_MODEL)} className="items-start">
                <Sparkles className="mt-0.5 size-3.5 shrink-0" aria-hidden />
                <span className="min-w-0 flex-1">
                  <span className="block">{MODELS_TEXT.auto}</span>
                  <span className="block text-xs text-muted-foreground">{AUTO_MODEL_HINT}</span>
                </span>
              </DropdownItem>
            )}
            {catalogGroups().map((g) => (
              <div key={g.provider} role="group" aria-label={g.provider}>
                <DropdownGroupLabel>{g.provider}</DropdownGroupLabel>
                {g.models.map((m) => (
                  <DropdownItem key={m.id} active={value === m.id} onClick={() => choose(m.id)}>
                    <span className="min-w-0 flex-1">
                      <span className="block truncate">{m.label}</span>
                      <span className="block truncate text-xs text-muted-foreground">{m.note}</span>
                    </span>
                    <Badge tone="muted" className="shrink-0">
                      {TIER_LABELS[m.tier]}
                    </Badge>
                  </DropdownItem>
                ))}
              </div>
            ))}
          </>
        );
      }}
    </Dropdown>
  );
}

const LAST_POSITION = BUDGET_POSITIONS.length - 1;

export function BudgetSlider({ value, onChange }: { value: number; onChange: (value: number) => void }) {
  const position = budgetPosition(value);
  const shown = budgetAtPosition(position);
  const ticks = BUDGET_POSITIONS.map((v, i) => ({ i, label: BUDGET_TICKS.find((t) => t.value === v)?.label }));
  return (
    <SettingsAnchor label={MODELS_TEXT.budgetLabel}>
      <div className="flex flex-col gap-2">
        <div className="flex items-center justify-between gap-3">
          <span className="text-sm font-medium text-foreground/90">{MODELS_TEXT.budgetLabel}</span>
          <span className="rounded border border-border bg-muted px-1.5 py-0.5 font-mono text-xs tabular-nums" data-testid="budget-value">
            {budgetText(shown)}
          </span>
        </div>
        <RangeSlider
          value={position}
          min={0}
          max={LAST_POSITION}
          step={1}
          ariaLabel={MODELS_TEXT.budgetLabel}
          valueText={shown === 0 ? MODELS_TEXT.unlimited : MODELS_TEXT.budgetValueText(shown)}
          onChange={(p) => onChange(budgetAtPosition(p))}
        />
        <div className="relative h-6 text-[10px] text-muted-foreground" aria-hidden>
          {ticks.map(({ i, label }) => {
            const left = `${(i / LAST_POSITION) * 100}%`;
            const shift = i === 0 ? "0" : i === LAST_POSITION ? "-100%" : "-50%";
            return (
              <div key={i}>
                <span className={cn("absolute top-0 w-px bg-border", label ? "h-2" : "h-1")} style={{ left }} />
                {label && (
                  <span className="absolute top-2.5 leading-none tabular-nums" style={{ left, transform: `translateX(${shift})` }}>
                    {label}
                  </span>
                )}
              </div>
            );
          })}
        </div>
        <p className="text-xs leading-relaxed text-muted-foreground">{MODELS_TEXT.budgetHint}</p>
      </div>
    </SettingsAnchor>
  );
}

export function ModelsSection({ settings, updateSetting }: SectionProps) {
  const alt = isMacOs(usePlatformInfo()) ? "⌥" : "Alt";
  const write: SectionProps["updateSetting"] = (key, value) => updateSetting(key, value).catch(() => {});
  const slots = settings.modelSlots;
  return (
    <SettingsSection icon={Cpu} title={MODELS_TEXT.title} description={MODELS_TEXT.description(alt)}>
      <div className="flex flex-col gap-2">
        {slots.map((slot, i) => (
          <div key={i} className="flex items-center gap-3">
            <kbd className="w-16 shrink-0 rounded-md border border-border bg-muted px-2 py-1 text-center font-mono text-xs">
              {alt}+{i + 1}
            </kbd>
            <div className="min-w-0 flex-1">
              <ModelPicker
                value={slot}
                ariaLabel={`Слот ${i + 1}`}
                onChange={(v) => void write("modelSlots", slots.map((s, j) => (j === i ? v : s)))}
              />
            </div>
          </div>
        ))}
      </div>
      <p className="text-xs leading-relaxed text-muted-foreground">{MODELS_TEXT.autoNote}</p>
      <AdvancedSettings section="s-models">
        <BudgetSlider value={settings.autoSuggestBudgetRub} onChange={(v) => void write("autoSuggestBudgetRub", v)} />
        <SettingsField label={MODELS_TEXT.detectorLabel} hint={MODELS_TEXT.detectorHint}>
          <div className="grid grid-cols-2 gap-2">
            {QUESTION_DETECTORS.map((d) => {
              const on = settings.questionDetector === d.id;
              return (
                <button
                  key={d.id}
                  type="button"
                  aria-pressed={on}
                  onClick={() => void write("questionDetector", d.id)}
                  className={cn(
                    "rounded-md border px-3 py-2 text-left transition-colors",
                    on ? "border-primary bg-primary/10" : "border-border hover:bg-accent",
                  )}
                >
                  <span className={cn("block text-sm font-medium", on && "text-primary")}>{d.label}</span>
                  <span className="block text-xs text-muted-foreground">{d.note}</span>
                </button>
              );
            })}
          </div>
        </SettingsField>
        {settings.questionDetector === "llm" && <DetectorModelCard />}
      </AdvancedSettings>
    </SettingsSection>
  );
}
