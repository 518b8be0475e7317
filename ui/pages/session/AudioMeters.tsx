/** The level meters of the two sides and the microphone picker beside them. */
import { useEffect, useRef, useState, type ReactNode } from "react";
import { Check, ChevronDown, Mic, Volume2 } from "lucide-react";
import { cn } from "../../kit/cn";
import type { MicDevice } from "../../session/engine";
import type { Settings } from "../../assistant/settings";
import { TEXT } from "./texts";

export interface LevelMeterProps {
  icon: ReactNode;
  title: string;
  level: number | null;
}

export function LevelMeter({ icon, title, level }: LevelMeterProps) {
  return (
    <span className="flex items-center gap-1.5 text-muted-foreground" title={title} data-testid="level-meter">
      {icon}
      {level === null ? (
        <span className="rounded bg-destructive/15 px-1 text-[10px] font-medium leading-4 text-destructive">{TEXT.noLevel}</span>
      ) : (
        <span className="relative h-1.5 w-14 overflow-hidden rounded-full bg-muted">
          <span
            data-testid="level-fill"
            className="absolute inset-y-0 left-0 rounded-full bg-primary transition-[width] duration-100 ease-out"
            style={{ width: `${Math.round(Math.min(1, Math.max(0, level)) * 100)}%` }}
          />
        </span>
      )}
    </span>
  );
}

export interface AudioMetersProps {
  running: boolean;
  settings: Pick<Settings, "audioSource" | "micDeviceId">;
  audioLevels: { system: number | null; mic: number | null };
  micDevices: MicDevice[];
  refreshMicDevices: () => unknown;
  updateSetting: (key: "micDeviceId", value: string) => unknown;
}

export function AudioMeters({ running, settings, audioLevels, micDevices, refreshMicDevices, updateSetting }: AudioMetersProps) {
  const [menuOpen, setMenuOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const shown = micDevices.find((d) => d.id === settings.micDeviceId) ?? micDevices.find((d) => d.isDefault) ?? null;
  const micTip = TEXT.micTip(shown?.name ?? null);

  // On mount and each time the menu opens or closes: a device plugged in meanwhile shows up.
  useEffect(() => {
    void Promise.resolve(refreshMicDevices()).catch(() => {});
  }, [menuOpen, refreshMicDevices]);

  useEffect(() => {
    if (!menuOpen) return;
    const outside = (e: PointerEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setMenuOpen(false);
    };
    document.addEventListener("pointerdown", outside, true);
    return () => document.removeEventListener("pointerdown", outside, true);
  }, [menuOpen]);

  return (
    <div className="flex shrink-0 items-center gap-3" data-testid="audio-meters">
      {running && settings.audioSource !== "mic" && (
        <LevelMeter icon={<Volume2 size={14} />} title={TEXT.systemTip} level={audioLevels.system} />
      )}
      {settings.audioSource !== "system" && (
        <div ref={box} className="relative flex items-center gap-0.5">
          {running ? (
            <LevelMeter icon={<Mic size={14} />} title={micTip} level={audioLevels.mic} />
          ) : (
            <span className="text-muted-foreground" title={micTip}>
              <Mic size={14} />
            </span>
          )}
          <button
            type="button"
            aria-label={TEXT.chooseMic}
            title={shown ? micTip : TEXT.chooseMic}
            aria-expanded={menuOpen}
            onClick={() => setMenuOpen((o) => !o)}
            className="rounded p-0.5 text-muted-foreground hover:bg-accent hover:text-accent-foreground"
          >
            <ChevronDown size={12} />
          </button>
          {menuOpen && (
            <div
              role="menu"
              aria-label={TEXT.mic}
              className="absolute left-0 top-full z-30 mt-1.5 w-72 rounded-lg border border-border bg-popover p-1 text-popover-foreground shadow-lg"
            >
              <div className="px-2 py-1 text-[11px] font-medium uppercase tracking-wide text-muted-foreground">{TEXT.mic}</div>
              {micDevices.length === 0 && <div className="px-2 py-1.5 text-sm text-muted-foreground">{TEXT.noDevices}</div>}
              {micDevices.map((d) => (
                <button
                  key={d.id}
                  type="button"
                  role="menuitemradio"
                  aria-checked={d.id === settings.micDeviceId}
                  onClick={() => {
                    void Promise.resolve(updateSetting("micDeviceId", d.id)).catch(() => {});
                    setMenuOpen(false);
                  }}
                  className="flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm hover:bg-accent hover:text-accent-foreground"
                >
                  <Check size={14} className={cn("shrink-0", d.id === settings.micDeviceId ? "text-primary" : "invisible")} />
                  <span className="min-w-0 flex-1 truncate">{d.name}</span>
                  {d.isDefault && <span className="shrink-0 text-[10px] text-muted-foreground">{TEXT.defaultDevice}</span>}
                </button>
              ))}
              {running && <div className="border-t border-border px-2 pb-1 pt-1.5 text-[11px] text-muted-foreground">{TEXT.micNextSession}</div>}
            </div>
          )}
        </div>
      )}
    </div>
  );
}
