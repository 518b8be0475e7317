import { useEffect, useState } from "react";
import { Keyboard, RotateCcw } from "lucide-react";
import { hotkeysApi } from "../../../bridge/commands";
import { isMacOs } from "../../../audio/platform";
import { DEFAULT_HOTKEYS } from "../../../assistant/settings";
import { cn } from "../../../kit/cn";
import { Badge, Separator } from "../../../kit/form";
import { usePlatformInfo, useSession } from "../../session";
import { SettingsAnchor, SettingsSection } from "../controls";
import { captureStep, currentBinding, formatHotkey, HOTKEY_ACTIONS, HOTKEY_TEXT, saveHotkeys, slotFailureLines } from "../hotkeys";
import type { SectionProps } from "./types";

export function HotkeysSection({ settings, updateSetting }: SectionProps) {
  const { hotkeyFailures, refreshHotkeyFailures } = useSession();
  const mac = isMacOs(usePlatformInfo());
  const [capturing, setCapturing] = useState<string | null>(null);
  const hotkeys = settings.hotkeys;

  const save = (bindings: Record<string, string>) =>
    saveHotkeys({ updateSetting: (key, value) => updateSetting(key, value), applyHotkeys: hotkeysApi.apply, refreshHotkeyFailures }, bindings).catch(
      () => {
        // A store that cannot save keeps the old binding on screen after the next load.
      },
    );

  useEffect(() => {
    if (!capturing) return;
    const onKey = (e: KeyboardEvent) => {
      // While recording, no key reaches the page: the combination is for the whole system.
      e.preventDefault();
      e.stopPropagation();
      const step = captureStep(e);
      if (step.kind === "ignore") return;
      setCapturing(null);
      if (step.kind === "bind") void save({ ...hotkeys, [capturing]: step.binding });
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [capturing, hotkeys]);

  const slotLines = slotFailureLines(hotkeyFailures);

  return (
    <SettingsSection icon={Keyboard} title={HOTKEY_TEXT.title} description={HOTKEY_TEXT.description}>
      <div className="flex flex-col gap-3">
        {HOTKEY_ACTIONS.map((action) => {
          const binding = currentBinding(hotkeys, action.key);
          const fallback = DEFAULT_HOTKEYS[action.key];
          const failure = hotkeyFailures[action.key];
          const recording = capturing === action.key;
          return (
            <SettingsAnchor key={action.key} label={action.label}>
              <div className="flex items-center gap-3" data-hotkey={action.key}>
                <div className="min-w-0 flex-1 space-y-0.5">
                  <div className="flex flex-wrap items-center gap-2">
                    <span className="text-sm font-medium text-foreground/90">{action.label}</span>
                    {failure && (
                      <Badge tone="danger" title={failure}>
                        {HOTKEY_TEXT.taken}
                      </Badge>
                    )}
                  </div>
                  {action.hint && <p className="text-xs leading-relaxed text-muted-foreground">{action.hint}</p>}
                </div>
                <button
                  type="button"
                  aria-label={`${action.label}: ${recording ? HOTKEY_TEXT.capturing : formatHotkey(binding, mac)}`}
                  aria-pressed={recording}
                  title={recording ? HOTKEY_TEXT.capturingTip : HOTKEY_TEXT.rebindTip}
                  onClick={() => setCapturing(recording ? null : action.key)}
                  className={cn(
                    "h-8 min-w-28 shrink-0 rounded-md border border-border bg-background px-2.5 font-mono text-xs transition-colors hover:bg-accent",
                    recording && "animate-pulse border-primary text-primary",
                    !recording && failure && "border-destructive/60 text-destructive",
                  )}
                >
                  {recording ? HOTKEY_TEXT.capturing : formatHotkey(binding, mac)}
                </button>
                <button
                  type="button"
                  title={HOTKEY_TEXT.resetTip(formatHotkey(fallback, mac))}
                  aria-label={HOTKEY_TEXT.resetTip(formatHotkey(fallback, mac))}
                  disabled={binding === fallback}
                  onClick={() => void save({ ...hotkeys, [action.key]: fallback })}
                  className="flex size-8 shrink-0 items-center justify-center rounded-md text-muted-foreground hover:bg-accent hover:text-accent-foreground disabled:pointer-events-none disabled:opacity-40"
                >
                  <RotateCcw className="size-3.5" aria-hidden />
                </button>
              </div>
            </SettingsAnchor>
          );
        })}
        <Separator />
        <div className="flex items-center gap-3" data-hotkey="modelSlots">
          <div className="min-w-0 flex-1 space-y-0.5">
            <div className="flex flex-wrap items-center gap-2">
              <span className="text-sm font-medium text-foreground/90">{HOTKEY_TEXT.slotsLabel}</span>
              {slotLines.length > 0 && (
                <Badge tone="danger" title={slotLines.join("\n")}>
                  {HOTKEY_TEXT.slotsTaken}
                </Badge>
              )}
            </div>
            <p className="text-xs text-muted-foreground">{HOTKEY_TEXT.slotsHint}</p>
          </div>
          <span className="shrink-0 px-2.5 font-mono text-xs text-muted-foreground">{HOTKEY_TEXT.slotsBinding}</span>
        </div>
      </div>
    </SettingsSection>
  );
}
