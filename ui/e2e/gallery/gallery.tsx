/** Every kit piece on one page, for screenshots and for driving the bridge from tests. */
import "./gallery.css";
import { StrictMode, useState } from "react";
import { createRoot } from "react-dom/client";
import { Sparkles, Trash2, X } from "lucide-react";
import * as bridge from "../../bridge";
import * as kit from "../../kit";
import * as assistant from "../../assistant";
import {
  ACCENT_COLORS,
  Badge,
  Button,
  Input,
  Label,
  MarkdownText,
  Separator,
  Switch,
  Textarea,
  applyAppearance,
  formatElapsed,
  formatElapsedLong,
  installTooltips,
  type BadgeTone,
  type ButtonSize,
  type ButtonVariant,
} from "../../kit";

declare global {
  interface Window {
    __vantorelTest?: { bridge: typeof bridge; kit: typeof kit; assistant: typeof assistant };
  }
}
window.__vantorelTest = { bridge, kit, assistant };

const params = new URLSearchParams(location.search);
applyAppearance({ theme: params.get("theme") ?? "dark", accentColor: params.get("accent"), overlayOpacity: 1 });

const VARIANTS: ButtonVariant[] = ["primary", "secondary", "ghost", "outline", "destructive"];
const SIZES: ButtonSize[] = ["sm", "md", "lg"];
const TONES: BadgeTone[] = ["default", "success", "warning", "danger", "muted"];

const SAMPLE = `## Как ответить
- Начните с **результата**: что сделали и зачем
- Назовите метрику — *конкретную цифру*
1) Контекст
2) Действие и \`код\`

Итог: коротко, по делу, без воды.`;

function Section({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <section className="space-y-3 rounded-lg border border-border bg-card p-4">
      <h2 className="text-xs font-semibold uppercase tracking-wide text-muted-foreground">{title}</h2>
      {children}
    </section>
  );
}

function Gallery() {
  const [on, setOn] = useState(true);
  const [off, setOff] = useState(false);
  return (
    <div data-testid="gallery" className="min-h-full bg-background p-6 text-foreground">
      <div className="mx-auto grid max-w-5xl grid-cols-2 gap-4">
        <Section title="Кнопки">
          {SIZES.map((size) => (
            <div key={size} className="flex flex-wrap items-center gap-2">
              {VARIANTS.map((variant) => (
                <Button key={variant} variant={variant} size={size}>
                  {variant === "primary" && <Sparkles className="size-4" />}
                  {variant}
                </Button>
              ))}
            </div>
          ))}
          <div className="flex items-center gap-2">
            <Button size="icon" variant="ghost" title="Удалить" data-testid="icon-button">
              <Trash2 className="size-4" />
            </Button>
            <Button size="icon" variant="outline" title="Закрыть">
              <X className="size-4" />
            </Button>
            <Button disabled>Недоступна</Button>
          </div>
        </Section>

        <Section title="Значки и переключатели">
          <div className="flex flex-wrap gap-2">
            {TONES.map((tone) => (
              <Badge key={tone} tone={tone}>
                {tone}
              </Badge>
            ))}
          </div>
          <Separator />
          <div className="flex items-center gap-6">
            <label className="flex items-center gap-2 text-sm">
              <Switch checked={on} onCheckedChange={setOn} /> Вкл
            </label>
            <label className="flex items-center gap-2 text-sm">
              <Switch checked={off} onCheckedChange={setOff} /> Выкл
            </label>
            <label className="flex items-center gap-2 text-sm">
              <Switch checked disabled /> Заблокирован
            </label>
          </div>
          <div className="flex gap-2">
            {ACCENT_COLORS.map((color) => (
              <span key={color} className="size-6 rounded-full border border-border" style={{ background: color }} title={color} />
            ))}
          </div>
        </Section>

        <Section title="Поля">
          <div className="space-y-1.5">
            <Label htmlFor="name">Ваше имя</Label>
            <Input id="name" placeholder="Например, Анна" />
          </div>
          <div className="space-y-1.5">
            <Label htmlFor="ctx">Контекст созвона</Label>
            <Textarea id="ctx" defaultValue="Собеседование на позицию frontend-разработчика." />
          </div>
          <Input disabled placeholder="Недоступно" />
        </Section>

        <Section title="Markdown и форматы">
          <MarkdownText text={SAMPLE} className="text-sm" />
          <Separator />
          <div className="font-mono text-xs text-muted-foreground">
            {formatElapsed(59.9)} · {formatElapsed(3600)} · {formatElapsedLong(3599)}
          </div>
        </Section>
      </div>
    </div>
  );
}

installTooltips();
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Gallery />
  </StrictMode>,
);
