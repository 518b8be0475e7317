export function SnipApp() {
  // The selector paints its own backdrop and cursor over the whole monitor.
  return <div data-testid="page-snip" className="fixed inset-0 bg-black/20" />;
}
