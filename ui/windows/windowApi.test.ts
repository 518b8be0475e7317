import { describe, expect, it, vi } from "vitest";
import { startDragFrom, toggleCollapse, type CollapseState } from "./windowApi";

function fakeWindow(inner: { width: number; height: number } | Error, scale = 1) {
  return {
    innerSize: vi.fn(async () => {
      if (inner instanceof Error) throw inner;
      return inner;
    }),
    scaleFactor: vi.fn(async () => scale),
    setSize: vi.fn(async (_w: number, _h: number) => null),
  };
}

describe("collapse and expand", () => {
  it.each<[string, { width: number; height: number }, number, { width: number; height: number }]>([
    ["scale 1", { width: 440, height: 640 }, 1, { width: 440, height: 640 }],
    ["scale 2 reads physical pixels", { width: 1000, height: 1200 }, 2, { width: 500, height: 600 }],
  ])("collapses to a strip and restores the size it had (%s)", async (_name, inner, scale, logical) => {
    const win = fakeWindow(inner, scale);
    const collapsed = await toggleCollapse(win, { collapsed: false, saved: null }, 42, { width: 440, height: 640 });
    expect(collapsed).toEqual({ collapsed: true, saved: logical });
    expect(win.setSize).toHaveBeenLastCalledWith(logical.width, 42);
    expect(await toggleCollapse(win, collapsed, 42, { width: 440, height: 640 })).toEqual({ collapsed: false, saved: logical });
    expect(win.setSize).toHaveBeenLastCalledWith(logical.width, logical.height);
  });

  it("expands to the default size when nothing was remembered", async () => {
    const win = fakeWindow({ width: 1, height: 1 });
    await toggleCollapse(win, { collapsed: true, saved: null }, 40, { width: 420, height: 520 });
    expect(win.setSize).toHaveBeenCalledWith(420, 520);
  });

  it.each<CollapseState>([
    { collapsed: false, saved: null },
    { collapsed: true, saved: { width: 300, height: 300 } },
  ])("only switches the view when the window cannot be measured or sized (%o)", async (state) => {
    const win = fakeWindow(new Error("window not found"));
    win.setSize.mockRejectedValue("window not found");
    expect(await toggleCollapse(win, state, 42, { width: 440, height: 640 })).toEqual({ collapsed: !state.collapsed, saved: state.saved });
  });
});

describe("dragging", () => {
  it.each([
    ["a left press on the header", 0, false, 1],
    ["a right press", 2, false, 0],
    ["a press on a button", 0, true, 0],
  ])("%s starts %s drags", (_name, button, onButton, drags) => {
    const header = document.createElement("div");
    const control = document.createElement("button");
    control.className = "no-drag";
    const icon = document.createElement("span");
    control.append(icon);
    header.append(control);
    const win = { startDragging: vi.fn(async () => null) };
    startDragFrom({ button, target: onButton ? icon : header }, win);
    expect(win.startDragging).toHaveBeenCalledTimes(drags);
  });

  it("swallows a refused drag", async () => {
    const win = { startDragging: vi.fn(() => Promise.reject("not allowed")) };
    startDragFrom({ button: 0, target: document.body }, win);
    await Promise.resolve();
    expect(win.startDragging).toHaveBeenCalled();
  });
});
