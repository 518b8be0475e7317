/** The place of a page that is built elsewhere and not part of this panel yet. */
export function PendingPage({ title }: { title: string }) {
  return (
    <div className="flex flex-1 flex-col items-center justify-center gap-1 text-muted-foreground" data-testid="pending-page">
      <h1 className="text-lg font-semibold text-foreground">{title}</h1>
    </div>
  );
}
