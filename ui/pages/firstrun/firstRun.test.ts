import { describe, expect, it } from "vitest";
import type { NativeDisplay } from "../../bridge/types";
import { MISSING_STT } from "../services/models";
import {
  displayButtonText,
  displayChoices,
  frameView,
  keyCheckSuccessText,
  takeStoredKey,
  micButtonText,
  micChoices,
  micPermissionOf,
  micPermissionView,
  stepFor,
  stepOfFirstMissing,
  stepTrail,
} from "./firstRun";

const MISSING = [MISSING_STT];
const BLOCKED = "Без этого приложение не запустится: модель распознавания речи.";

describe("frameView: closing and the footer", () => {
  it.each([
    // step, missing, closable, left, right
    [0, [], true, "Всё это позже можно изменить в настройках.", "next"],
    [1, [], true, "back", "next"],
    [2, [], true, "back", "next"],
    [3, [], true, "back", "done"],
    [0, MISSING, false, BLOCKED, "next"],
    [2, MISSING, false, BLOCKED, "next"],
    [3, MISSING, false, BLOCKED, "toDownload"],
  ])("step %i with %j missing", (step, missing, closable, left, right) => {
    const view = frameView(step, missing);
    expect(view.closable).toBe(closable);
    expect(view.left.kind === "back" ? "back" : view.left.text).toBe(left);
    expect(view.right).toBe(right);
  });

  it("joins several missing labels", () => {
    const view = frameView(0, [MISSING_STT, { id: "x", label: "ещё что-то", step: "recording" }]);
    expect(view.left).toEqual({ kind: "missing", text: "Без этого приложение не запустится: модель распознавания речи, ещё что-то." });
  });

  it.each([
    [MISSING, 3, 1],
    [[{ id: "x", label: "x", step: "recording" }], 0, 3],
    [[{ id: "x", label: "x", step: "nowhere" }], 2, 2],
  ])("«К загрузке» goes to the step of the first missing item", (missing, from, to) => {
    expect(stepOfFirstMissing(missing, from)).toBe(to);
  });
});

describe("steps", () => {
  it("trail numbers the four steps and marks the current one", () => {
    expect(stepTrail(2)).toEqual([
      { text: "1. Разрешения", current: false },
      { text: "2. Распознавание", current: false },
      { text: "3. Ключ Zenro", current: true },
      { text: "4. Запись", current: false },
    ]);
  });

  it("mentions the screen-recording permission only on macOS", () => {
    expect(stepFor(0, true).description).toContain("«Запись экрана»");
    expect(stepFor(0, false).description).not.toMatch(/macOS|Запись экрана/);
    expect(stepFor(1, false)).toBe(stepFor(1, true));
  });
});

describe("provider key check", () => {
  it.each([
    [{ amount: 1234.5 }, "Ключ работает. Общий баланс аккаунта: 1234.50 ₽."],
    [{ amount: 0 }, "Ключ работает. Общий баланс аккаунта: 0.00 ₽."],
    [{ amount: "12" }, "Ключ работает."],
    [{ amount: Number.NaN }, "Ключ работает."],
    [{}, "Ключ работает."],
    [null, "Ключ работает."],
  ])("balance reply %j", (reply, text) => {
    expect(keyCheckSuccessText(reply)).toBe(text);
  });
});

describe("provider key field and the stored key", () => {
  it.each([
    // A stale echo while later keystrokes are on their way: the field keeps its text.
    [["s", "sk", "sk-"], "s", false, ["sk", "sk-"]],
    [["s", "sk", "sk-"], "sk", false, ["sk-"]],
    // The echo of the last keystroke: nothing is in flight any more.
    [["s", "sk", "sk-"], "sk-", true, []],
    [["sk-"], "sk-", true, []],
    // A key stored elsewhere (or at the start): taken over, whatever was in flight.
    [[], "sk-old", true, []],
    [["s", "sk"], "sk-other", true, []],
  ])("pending %j, stored %j", (pending, stored, adopt, rest) => {
    expect(takeStoredKey(pending, stored)).toEqual({ adopt, pending: rest });
  });
});

describe("display and microphone", () => {
  const display = (name: string, width: number, height: number, primary = false): NativeDisplay => ({
    index: 0,
    id: 0,
    name,
    x: 0,
    y: 0,
    width,
    height,
    primary,
  });
  const displays = [display("DP-1", 2560, 1440, true), display("HDMI-1", 1920, 1080)];

  it.each([
    ["", "Основной экран (автоматически)"],
    ["HDMI-1", "Экран 2 — 1920×1080"],
    ["DP-9", "DP-9 (отключён — будет записан основной)"],
  ])("display button for %j", (chosen, text) => {
    expect(displayButtonText(displays, chosen)).toBe(text);
  });

  it("display menu marks the primary display", () => {
    expect(displayChoices(displays)).toEqual([
      { value: "", label: "Основной экран (автоматически)" },
      { value: "DP-1", label: "Экран 1 — 2560×1440 · основной" },
      { value: "HDMI-1", label: "Экран 2 — 1920×1080" },
    ]);
  });

  const inputs = [
    { deviceId: "a1", label: "USB Mic" },
    { deviceId: "b2", label: "" },
  ];
  it.each([
    ["", "Микрофон по умолчанию"],
    ["a1", "USB Mic"],
    ["b2", "Микрофон по умолчанию"],
    ["gone", "Микрофон по умолчанию"],
  ])("microphone button for %j", (chosen, text) => {
    expect(micButtonText(inputs, chosen)).toBe(text);
  });

  it("microphone menu names unlabelled inputs by position", () => {
    expect(micChoices(inputs)).toEqual([
      { value: "", label: "Микрофон по умолчанию" },
      { value: "a1", label: "USB Mic" },
      { value: "b2", label: "Микрофон 2" },
    ]);
  });

  it.each([
    ["granted", "granted"],
    ["denied", "denied"],
    ["prompt", "prompt"],
    [null, "unknown"],
    ["weird", "unknown"],
  ])("permission answer %j", (answer, state) => {
    expect(micPermissionOf(answer)).toBe(state);
    expect(micPermissionOf(answer, false)).toBe("unavailable");
  });

  it("names System Settings for a refusal only on macOS", () => {
    expect(micPermissionView("denied", true).text).toContain("System Settings");
    expect(micPermissionView("denied", false).text).not.toMatch(/System Settings|macOS/);
    expect(micPermissionView("denied", false).badge).toBe("отклонён");
    expect(micPermissionView("prompt", false)).toBe(micPermissionView("prompt", true));
  });
});
