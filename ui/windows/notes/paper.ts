/** Paper colours of the notes window; "theme" takes the theme's card colours. */
export interface PaperColor {
  id: string;
  label: string;
  background: string | null;
  text: string | null;
}

export const PAPER_COLORS: readonly PaperColor[] = [
  { id: "theme", label: "Как в приложении", background: null, text: null },
  { id: "white", label: "Белый", background: "#ffffff", text: "#18181b" },
  { id: "black", label: "Чёрный", background: "#0b0b0d", text: "#f4f4f5" },
  { id: "yellow", label: "Жёлтый", background: "#fef3c7", text: "#3f2d00" },
  { id: "pink", label: "Розовый", background: "#fce7f3", text: "#4a0f2e" },
  { id: "green", label: "Зелёный", background: "#dcfce7", text: "#0b3b22" },
  { id: "blue", label: "Голубой", background: "#dbeafe", text: "#0d2b52" },
  { id: "lilac", label: "Сиреневый", background: "#ede9fe", text: "#2e1065" },
];

export function paperColor(id: unknown): PaperColor {
  return PAPER_COLORS.find((p) => p.id === id) ?? PAPER_COLORS[0];
}
