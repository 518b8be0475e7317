import { Palette } from "lucide-react";
import { cn } from "../../../kit/cn";
import { Separator } from "../../../kit/form";
import { SettingsField, SettingsSection, SettingsSelect, SettingsSlider } from "../controls";
import {
  ACCENT_SWATCHES,
  APPEARANCE_TEXTS as T,
  FONT_SIZE_SLIDER,
  formatPercent,
  formatPixels,
  OPACITY_SLIDER,
  opacityPercent,
  percentOpacity,
  pickedColor,
  pickerValue,
  swatchSelected,
  THEME_OPTIONS,
} from "./appearance";
import { useSettingWriter } from "./useSettingWriter";

export function AppearanceSection() {
  const { settings, write } = useSettingWriter();
  return (
    <SettingsSection icon={Palette} title={T.title} description={T.description}>
      <SettingsField label={T.theme}>
        <SettingsSelect
          value={settings.theme}
          options={THEME_OPTIONS}
          ariaLabel={T.theme}
          onChange={(v) => write("theme", v as typeof settings.theme)}
        />
      </SettingsField>
      <SettingsField label={T.accent} hint={T.accentHint}>
        <div className="flex flex-wrap items-center gap-2">
          {ACCENT_SWATCHES.map((color) => {
            const on = swatchSelected(settings.accentColor, color);
            return (
              <button
                key={color}
                type="button"
                aria-label={T.swatch(color)}
                aria-pressed={on}
                onClick={() => write("accentColor", color)}
                style={{ backgroundColor: color }}
                className={cn(
                  "size-7 rounded-full border border-black/10 transition-shadow",
                  on && "ring-2 ring-foreground/70 ring-offset-2 ring-offset-card",
                )}
              />
            );
          })}
          <label
            className="relative size-7 cursor-pointer overflow-hidden rounded-full border border-border"
            style={{ background: "conic-gradient(#ef4444, #eab308, #22c55e, #14b8a6, #3b82f6, #8b5cf6, #ef4444)" }}
          >
            <input
              type="color"
              aria-label={T.ownColor}
              value={pickerValue(settings.accentColor)}
              onChange={(e) => {
                const color = pickedColor(e.currentTarget.value);
                if (color) write("accentColor", color);
              }}
              className="absolute inset-0 size-full cursor-pointer opacity-0"
            />
          </label>
        </div>
      </SettingsField>
      <SettingsSlider
        label={T.overlayOpacity}
        value={opacityPercent(settings.overlayOpacity)}
        {...OPACITY_SLIDER}
        format={formatPercent}
        onChange={(v) => write("overlayOpacity", percentOpacity(v))}
      />
      <Separator />
      <SettingsSlider
        label={T.notesOpacity}
        value={opacityPercent(settings.notesOpacity)}
        {...OPACITY_SLIDER}
        format={formatPercent}
        onChange={(v) => write("notesOpacity", percentOpacity(v))}
      />
      <SettingsSlider
        label={T.notesFontSize}
        value={settings.notesFontSize}
        {...FONT_SIZE_SLIDER}
        format={formatPixels}
        onChange={(v) => write("notesFontSize", v)}
      />
    </SettingsSection>
  );
}
