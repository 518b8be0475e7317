import { describe, expect, it } from "vitest";
import { microphoneLabel, microphoneTrigger, recordingModeHint, roundTenths, showsMicrophone, formatTenths } from "./audio";

describe("recording mode hints", () => {
  it.each([
    ["vad", "Alt", "Приложение само понимает"],
    ["hotkey", "Alt", "Alt+R начинает фрагмент"],
    ["instant", "Alt", "Alt+R берёт последние N секунд"],
    ["hotkey", "⌥", "⌥+R начинает фрагмент"],
    ["instant", "⌥", "⌥+R берёт"],
  ])("%s with %s begins %s", (mode, alt, start) => {
    expect(recordingModeHint(mode, alt)?.startsWith(start)).toBe(true);
  });

  it.each([["push"], [""], [undefined]])("has none for the stored mode %j", (mode) => {
    expect(recordingModeHint(mode, "Alt")).toBeUndefined();
  });
});

describe("microphone field", () => {
  const inputs = [
    { id: "alsa_input.usb-Blue_Yeti-00.analog-stereo", name: "Blue Yeti" },
    { id: "e3b0c44298fc1c14", name: "" },
  ];

  it.each([
    ["both", true],
    ["mic", true],
    ["system", false],
  ])("is shown for the source %s: %s", (source, shown) => {
    expect(showsMicrophone(source)).toBe(shown);
  });

  it.each([
    [inputs[0], "Blue Yeti"],
    [inputs[1], "Микрофон e3b0c4"],
    [{ id: "ab", name: "" }, "Микрофон ab"],
  ])("lists %j as %s", (input, label) => {
    expect(microphoneLabel(input)).toBe(label);
  });

  it.each([
    ["", "По умолчанию"],
    ["alsa_input.usb-Blue_Yeti-00.analog-stereo", "Blue Yeti"],
    ["e3b0c44298fc1c14", "По умолчанию"],
    ["unplugged", "По умолчанию"],
  ])("shows the stored %j as %s", (stored, text) => {
    expect(microphoneTrigger(inputs, stored)).toBe(text);
  });
});

describe("silence threshold", () => {
  it.each([
    [0.7, "0.7 сек", 0.7],
    [0.30000000000000004, "0.3 сек", 0.3],
    [3, "3.0 сек", 3],
    [1.2000000000000002, "1.2 сек", 1.2],
  ])("%f shows %s and is stored as %f", (v, text, stored) => {
    expect([formatTenths(v), roundTenths(v)]).toEqual([text, stored]);
  });
});
