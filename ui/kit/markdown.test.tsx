import { describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import { parseBlocks, parseInline } from "./markdown";
import { MarkdownText } from "./MarkdownText";

describe("Markdown blocks", () => {
  it.each([
    [
      "heading, bullets across a blank line, paragraph",
      "## План\n- один\n\n* два\nпросто текст",
      [
        { kind: "heading", text: "План" },
        { kind: "bullets", items: ["один", "два"] },
        { kind: "paragraph", text: "просто текст" },
      ],
    ],
    [
      "paragraph lines join; CRLF and trailing blanks",
      "первая  \r\n  вторая\r\n\r\nтретья",
      [
        { kind: "paragraph", text: "первая вторая" },
        { kind: "paragraph", text: "третья" },
      ],
    ],
    [
      "a paragraph line between items splits the list",
      "- a\nтекст\n- b",
      [
        { kind: "bullets", items: ["a"] },
        { kind: "paragraph", text: "текст" },
        { kind: "bullets", items: ["b"] },
      ],
    ],
    [
      "numbered items with ) and ., bullet dot",
      "1) первый\n  2. второй\n• точка",
      [
        { kind: "numbered", items: ["первый", "второй"] },
        { kind: "bullets", items: ["точка"] },
      ],
    ],
    ["seven hashes are text", "####### много", [{ kind: "paragraph", text: "####### много" }]],
    ["hash without blank is text", "#тег", [{ kind: "paragraph", text: "#тег" }]],
    ["a lone star stays a paragraph", "*", [{ kind: "paragraph", text: "*" }]],
    ["empty", "\n\n", []],
  ])("%s", (_name, source, blocks) => {
    expect(parseBlocks(source)).toEqual(blocks);
  });
});

describe("Markdown inline", () => {
  it.each([
    ["**жирный** и *курсив*", [{ kind: "bold", text: "жирный" }, { kind: "text", text: " и " }, { kind: "italic", text: "курсив" }]],
    ["код `x` тут", [{ kind: "text", text: "код " }, { kind: "code", text: "x" }, { kind: "text", text: " тут" }]],
    // A star inside: the single-star form matches first from the second star.
    ["**a*b**", [{ kind: "text", text: "*" }, { kind: "italic", text: "a" }, { kind: "text", text: "b**" }]],
    ["5 * 3 = 15", [{ kind: "text", text: "5 * 3 = 15" }]],
    ["``", [{ kind: "text", text: "``" }]],
    ["<b>не html</b>", [{ kind: "text", text: "<b>не html</b>" }]],
  ])("%s", (source, pieces) => {
    expect(parseInline(source)).toEqual(pieces);
  });

  it("renders text as text, never as HTML", () => {
    const { container } = render(<MarkdownText text={"# Итог\n- <img src=x onerror=alert(1)> **важно**\n1. `код`"} />);
    expect(container.querySelector("img")).toBeNull();
    expect(container.querySelector("li strong")?.textContent).toBe("важно");
    expect(container.querySelector("ol li code")?.textContent).toBe("код");
    expect(container.querySelector("p")?.textContent).toBe("Итог");
  });
});
