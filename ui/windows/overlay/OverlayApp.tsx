import { useSecondaryAppearance } from "../useSecondaryAppearance";

export function OverlayApp() {
  // The overlay keeps its dark look over any background; only accent and opacity follow settings.
  useSecondaryAppearance("dark");
  return (
    <div
      data-testid="page-overlay"
      className="m-1 rounded-lg border border-border bg-card/95 p-3 text-sm text-card-foreground"
      style={{ opacity: "var(--overlay-opacity)" }}
    >
      Ванторел · Оверлей
    </div>
  );
}
