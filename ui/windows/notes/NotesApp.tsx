import { useSecondaryAppearance } from "../useSecondaryAppearance";

export function NotesApp() {
  useSecondaryAppearance();
  return (
    <div data-testid="page-notes" className="m-1 rounded-lg border border-border bg-card p-3 text-sm text-card-foreground">
      Ванторел · Заметки
    </div>
  );
}
