import { describe, expect, it, vi } from "vitest";
import { createRef } from "react";
import { fireEvent, render, screen } from "@testing-library/react";
import { Button } from "./Button";
import { Badge, Input, Switch, Textarea } from "./form";
import { convertTitle, placeTooltip } from "./tooltips";

describe("form primitives", () => {
  it("Badge defaults to the default tone and a caller class wins", () => {
    render(<Badge className="text-sm">новое</Badge>);
    const badge = screen.getByText("новое");
    expect(badge.className).toContain("bg-primary/15");
    expect(badge.className).toContain("text-sm");
    expect(badge.className).not.toContain("text-xs");
  });

  it("Switch reports the opposite value and stays silent when disabled", () => {
    const change = vi.fn();
    const { rerender } = render(<Switch checked={false} onCheckedChange={change} />);
    const sw = screen.getByRole("switch");
    expect(sw.getAttribute("aria-checked")).toBe("false");
    fireEvent.click(sw);
    expect(change).toHaveBeenCalledExactlyOnceWith(true);
    rerender(<Switch checked={true} onCheckedChange={change} disabled />);
    fireEvent.click(screen.getByRole("switch"));
    expect(change).toHaveBeenCalledTimes(1);
  });

  it("text fields and Button forward their element and other props", () => {
    const input = createRef<HTMLInputElement>();
    const area = createRef<HTMLTextAreaElement>();
    const button = createRef<HTMLButtonElement>();
    render(
      <>
        <Input ref={input} placeholder="Имя" />
        <Textarea ref={area} defaultValue="x" />
        <Button ref={button} variant="ghost" size="icon" aria-label="Закрыть" />
      </>,
    );
    expect(input.current?.placeholder).toBe("Имя");
    expect(area.current?.value).toBe("x");
    expect(button.current?.className).toContain("size-9");
    expect(button.current?.getAttribute("aria-label")).toBe("Закрыть");
  });
});

describe("tooltips", () => {
  it.each([
    ["an icon button gets hint and label", '<button title="Скрыть"><svg></svg></button>', "Скрыть", "Скрыть"],
    ["a button with text gets only the hint", '<button title="Подробнее">Кнопка</button>', "Подробнее", null],
    ["a blank title is dropped", '<button title="   ">x</button>', null, null],
    ["an existing label is kept", '<button title="A" aria-label="B"></button>', "A", "B"],
  ])("%s", (_name, html, hint, label) => {
    const host = document.createElement("div");
    host.innerHTML = html;
    const el = host.firstElementChild!;
    convertTitle(el);
    expect(el.hasAttribute("title")).toBe(false);
    expect(el.getAttribute("data-hint")).toBe(hint);
    expect(el.getAttribute("aria-label")).toBe(label);
  });

  it("keeps the title with data-keep-title", () => {
    const host = document.createElement("div");
    host.innerHTML = '<span title="t" data-keep-title></span>';
    convertTitle(host.firstElementChild!);
    expect(host.firstElementChild!.getAttribute("title")).toBe("t");
  });

  it.each([
    ["below, centred", { left: 100, top: 100, bottom: 120, width: 40 }, { left: 70, top: 126 }],
    ["clamped to the left edge", { left: 0, top: 100, bottom: 120, width: 10 }, { left: 8, top: 126 }],
    ["clamped to the right edge", { left: 790, top: 100, bottom: 120, width: 10 }, { left: 692, top: 126 }],
    ["above at the bottom edge", { left: 100, top: 570, bottom: 590, width: 40 }, { left: 70, top: 534 }],
  ])("placement %s", (_name, anchor, expected) => {
    expect(placeTooltip(anchor, { width: 100, height: 30 }, { width: 800, height: 600 })).toEqual(expected);
  });
});
