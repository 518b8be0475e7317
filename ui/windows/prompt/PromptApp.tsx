export function PromptApp() {
  const params = new URLSearchParams(window.location.search);
  return (
    <div data-testid="page-prompt" className="flex h-full flex-col justify-center gap-1 px-4">
      <div className="text-sm font-semibold">{params.get("title") ?? "Собес начинается"}</div>
      <div className="text-xs text-muted-foreground">{params.get("subtitle") ?? ""}</div>
    </div>
  );
}
