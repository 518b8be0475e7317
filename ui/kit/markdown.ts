/** The small Markdown subset that hints and answers use: headings, flat lists, paragraphs, bold, italic, code. */

export type Inline =
  | { kind: "text"; text: string }
  | { kind: "bold"; text: string }
  | { kind: "italic"; text: string }
  | { kind: "code"; text: string };

export type Block =
  | { kind: "heading"; text: string }
  | { kind: "bullets"; items: string[] }
  | { kind: "numbered"; items: string[] }
  | { kind: "paragraph"; text: string };

const HEADING = /^#{1,6} (.+)$/;
const BULLET = /^\s*[-*•]\s+(.+)$/;
const NUMBERED = /^\s*\d+[.)]\s+(.+)$/;

export function parseBlocks(source: string): Block[] {
  const blocks: Block[] = [];
  let paragraph: string[] | null = null;

  const endParagraph = () => {
    if (paragraph && paragraph.length > 0) blocks.push({ kind: "paragraph", text: paragraph.join(" ") });
    paragraph = null;
  };
  const addItem = (kind: "bullets" | "numbered", text: string) => {
    endParagraph();
    const last = blocks[blocks.length - 1];
    if (last && last.kind === kind) last.items.push(text);
    else blocks.push({ kind, items: [text] });
  };

  for (const rawLine of source.replace(/\r\n/g, "\n").split("\n")) {
    const line = rawLine.replace(/\s+$/, "");
    if (line === "") {
      endParagraph();
      continue;
    }
    let match: RegExpExecArray | null;
    if ((match = HEADING.exec(line))) {
      endParagraph();
      blocks.push({ kind: "heading", text: match[1] });
    } else if ((match = BULLET.exec(line))) {
      addItem("bullets", match[1]);
    } else if ((match = NUMBERED.exec(line))) {
      addItem("numbered", match[1]);
    } else {
      (paragraph ??= []).push(line.trim());
    }
  }
  endParagraph();
  return blocks;
}

const INLINE = /(\*\*[^*]+\*\*|\*[^*]+\*|`[^`]+`)/g;

export function parseInline(text: string): Inline[] {
  const out: Inline[] = [];
  const pushText = (t: string) => {
    if (!t) return;
    const last = out[out.length - 1];
    if (last && last.kind === "text") last.text += t;
    else out.push({ kind: "text", text: t });
  };
  let pos = 0;
  for (const match of text.matchAll(INLINE)) {
    const piece = match[0];
    pushText(text.slice(pos, match.index));
    pos = match.index + piece.length;
    if (piece.startsWith("**") && piece.length > 4) out.push({ kind: "bold", text: piece.slice(2, -2) });
    else if (piece.startsWith("`") && piece.length > 2) out.push({ kind: "code", text: piece.slice(1, -1) });
    else if (piece.startsWith("*") && !piece.startsWith("**") && piece.length > 2)
      out.push({ kind: "italic", text: piece.slice(1, -1) });
    else pushText(piece);
  }
  pushText(text.slice(pos));
  return out;
}
