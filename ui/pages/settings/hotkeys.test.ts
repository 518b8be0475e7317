import { describe, expect, it } from "vitest";
import { captureStep, currentBinding, formatHotkey, hotkeyKeyFromCode, saveHotkeys, slotFailureLines, type KeyPress } from "./hotkeys";

describe("key names", () => {
  it.each<[string, string | null]>([
    ["KeyA", "a"],
    ["KeyZ", "z"],
    ["Digit0", "0"],
    ["Digit9", "9"],
    ["F1", "f1"],
    ["F5", "f5"],
    ["F12", "f12"],
    ["Backslash", "backslash"],
    ["Slash", "slash"],
    ["Comma", "comma"],
    ["Period", "period"],
    ["Semicolon", "semicolon"],
    ["Quote", "quote"],
    ["Backquote", "backquote"],
    ["Minus", "minus"],
    ["Equal", "equal"],
    ["Space", "space"],
    // Keys that cannot be bound.
    ["F13", null],
    ["F0", null],
    ["ArrowUp", null],
    ["Enter", null],
    ["Tab", null],
    ["Numpad1", null],
    ["ControlLeft", null],
    ["AltRight", null],
    ["ShiftLeft", null],
    ["MetaLeft", null],
    ["Escape", null],
    ["KeyAA", null],
    ["toString", null],
    ["", null],
  ])("%j → %j", (code, name) => {
    expect(hotkeyKeyFromCode(code)).toBe(name);
  });
});

const press = (code: string, mods: string, key = ""): KeyPress => ({
  code,
  key,
  ctrlKey: mods.includes("c"),
  altKey: mods.includes("a"),
  shiftKey: mods.includes("s"),
  metaKey: mods.includes("m"),
});

describe("recording a combination", () => {
  it.each<[string, KeyPress, ReturnType<typeof captureStep>]>([
    ["Shift+K alone is ignored", press("KeyK", "s"), { kind: "ignore" }],
    ["K alone is ignored", press("KeyK", ""), { kind: "ignore" }],
    ["Shift+Alt+K in the fixed order", press("KeyK", "sa"), { kind: "bind", binding: "alt+shift+k" }],
    ["all four modifiers in the fixed order", press("Digit3", "msac"), { kind: "bind", binding: "ctrl+alt+shift+super+3" }],
    ["Super+F5", press("F5", "m"), { kind: "bind", binding: "super+f5" }],
    ["Ctrl+backslash", press("Backslash", "c"), { kind: "bind", binding: "ctrl+backslash" }],
    ["Ctrl+Alt alone", press("AltLeft", "ca", "Alt"), { kind: "ignore" }],
    ["an arrow", press("ArrowLeft", "a"), { kind: "ignore" }],
    ["Enter", press("Enter", "a", "Enter"), { kind: "ignore" }],
    ["Escape cancels", press("Escape", "", "Escape"), { kind: "cancel" }],
    ["Escape cancels with modifiers held", press("Escape", "cas", "Escape"), { kind: "cancel" }],
  ])("%s", (_name, e, step) => {
    expect(captureStep(e)).toEqual(step);
  });
});

describe("display of a binding", () => {
  it.each<[string, string, string]>([
    ["alt+backslash", "Alt + \\", "⌥ + \\"],
    ["alt+shift+k", "Alt + Shift + K", "⌥ + ⇧ + K"],
    ["super+f5", "Super + F5", "⌘ + F5"],
    ["ctrl+alt+shift+super+space", "Ctrl + Alt + Shift + Super + Space", "⌃ + ⌥ + ⇧ + ⌘ + Space"],
    ["ctrl+slash", "Ctrl + /", "⌃ + /"],
    ["alt+comma", "Alt + ,", "⌥ + ,"],
    ["alt+period", "Alt + .", "⌥ + ."],
    ["alt+semicolon", "Alt + ;", "⌥ + ;"],
    ["alt+quote", "Alt + '", "⌥ + '"],
    ["alt+backquote", "Alt + `", "⌥ + `"],
    ["alt+minus", "Alt + -", "⌥ + -"],
    ["alt+equal", "Alt + =", "⌥ + ="],
    ["alt+1", "Alt + 1", "⌥ + 1"],
    // A hand-written binding shows as it is, only its first letter raised.
    ["alt+pageUp", "Alt + PageUp", "⌥ + PageUp"],
  ])("%s: %j here, %j on a Mac", (binding, linux, mac) => {
    expect(formatHotkey(binding, false)).toBe(linux);
    expect(formatHotkey(binding, true)).toBe(mac);
  });
});

describe("current bindings and failures", () => {
  it.each<[Record<string, string> | undefined, string, string]>([
    [{ snip: "ctrl+k" }, "snip", "ctrl+k"],
    [{}, "snip", "alt+s"],
    [undefined, "expand", "alt+w"],
  ])("%j: %s is %s", (hotkeys, action, binding) => {
    expect(currentBinding(hotkeys, action)).toBe(binding);
  });

  it("lists only the slot failures, one line each", () => {
    expect(slotFailureLines({ snip: "x", modelSlot3: "занято (3)", modelSlot1: "занято (1)" })).toEqual([
      "modelSlot1: занято (1)",
      "modelSlot3: занято (3)",
    ]);
    expect(slotFailureLines({ snip: "x" })).toEqual([]);
  });
});

describe("saving bindings", () => {
  function recorder(applyFails: boolean) {
    const log: string[] = [];
    let applied: Record<string, string> | null = null;
    return {
      log,
      applied: () => applied,
      deps: {
        updateSetting: async (_key: "hotkeys", value: Record<string, string>) => {
          log.push(`store ${value.snip}`);
        },
        applyHotkeys: async (bindings: Record<string, string>) => {
          applied = bindings;
          log.push(`apply ${bindings.snip}`);
          if (applyFails) throw "registration failed";
          return {};
        },
        refreshHotkeyFailures: async () => {
          log.push("failures");
        },
      },
    };
  }

  it.each([false, true])("stores, applies a copy, then reads the failures (apply fails: %s)", async (applyFails) => {
    const r = recorder(applyFails);
    const bindings = { snip: "ctrl+k" };
    await saveHotkeys(r.deps, bindings);
    expect(r.log).toEqual(["store ctrl+k", "apply ctrl+k", "failures"]);
    expect(r.applied()).toEqual(bindings);
    expect(r.applied()).not.toBe(bindings);
  });
});
