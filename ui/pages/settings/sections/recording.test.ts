import { describe, expect, it } from "vitest";
import type { NativeDisplay } from "../../../bridge/types";
import {
  AUDIO_BITRATE_OPTIONS,
  applyQualityPreset,
  audioBitrateOptions,
  displayOptions,
  optionNumber,
  presetWrites,
  QUALITY_PRESETS,
  showsDisplayChoice,
} from "./recording";

describe("quality presets", () => {
  it.each([
    ["high", "high", 30, 2160, 192],
    ["medium", "medium", 30, 1080, 192],
    ["low", "low", 30, 720, 128],
    ["economy", "economy", 30, 480, 128],
  ])("%s writes quality, frame rate, height and bit rate in that order", (key, quality, fps, height, kbps) => {
    expect(presetWrites(key)).toEqual([
      ["videoQuality", quality],
      ["videoFrameRate", fps],
      ["videoMaxHeight", height],
      ["audioBitrateKbps", kbps],
    ]);
  });

  it("writes only bit rates that the bit-rate field offers", () => {
    const offered = AUDIO_BITRATE_OPTIONS.map((o) => Number(o.value));
    for (const p of QUALITY_PRESETS) expect(offered).toContain(p.audioBitrateKbps);
  });

  it("writes nothing for a preset it does not know", () => {
    expect(presetWrites("ultra")).toEqual([]);
  });

  it("starts every write in order before waiting for any of them", async () => {
    const started: string[] = [];
    const finish: (() => void)[] = [];
    const update = (key: string) => {
      started.push(key);
      return new Promise<void>((resolve) => finish.push(resolve));
    };
    let done = false;
    const applied = applyQualityPreset("economy", update as never).then(() => (done = true));
    expect(started).toEqual(["videoQuality", "videoFrameRate", "videoMaxHeight", "audioBitrateKbps"]);
    finish.slice(0, 3).forEach((f) => f());
    await Promise.resolve();
    expect(done).toBe(false);
    finish[3]();
    await applied;
    expect(done).toBe(true);
  });

  it("passes a failed write on to the caller", async () => {
    const update = (key: string) => (key === "videoMaxHeight" ? Promise.reject("диск полон") : Promise.resolve());
    await expect(applyQualityPreset("high", update as never)).rejects.toBe("диск полон");
  });
});

describe("audio bit-rate choices", () => {
  const labels = (stored: unknown) => audioBitrateOptions(stored).map((o) => `${o.value}=${o.label}`);
  it.each([
    ["an offered rate", 192, ["128=128 kbps", "192=192 kbps", "256=256 kbps"]],
    ["160 from the older preset", 160, ["128=128 kbps", "160=160 kbps", "192=192 kbps", "256=256 kbps"]],
    ["a rate above the list", 320, ["128=128 kbps", "192=192 kbps", "256=256 kbps", "320=320 kbps"]],
    ["a text in the file", "160", ["128=128 kbps", "192=192 kbps", "256=256 kbps"]],
    ["zero", 0, ["128=128 kbps", "192=192 kbps", "256=256 kbps"]],
    ["nothing", undefined, ["128=128 kbps", "192=192 kbps", "256=256 kbps"]],
  ])("for %s", (_, stored, expected) => {
    expect(labels(stored)).toEqual(expected);
  });
});

describe("display choice", () => {
  const display = (name: string, width: number, height: number, primary = false, index = 0): NativeDisplay => ({
    index,
    id: index,
    name,
    x: 0,
    y: 0,
    width,
    height,
    primary,
  });
  const two = [display("HDMI-1", 1920, 1080, false, 0), display("eDP-1", 2560, 1440, true, 1)];

  it.each([
    ["the main display chosen", two, "", ["=Основной экран", "HDMI-1=Экран 1 — 1920×1080", "eDP-1=Экран 2 — 2560×1440 · основной"]],
    ["a connected display chosen", two, "HDMI-1", ["=Основной экран", "HDMI-1=Экран 1 — 1920×1080", "eDP-1=Экран 2 — 2560×1440 · основной"]],
    [
      "a display no longer connected",
      two,
      "DP-3",
      [
        "=Основной экран",
        "HDMI-1=Экран 1 — 1920×1080",
        "eDP-1=Экран 2 — 2560×1440 · основной",
        "DP-3=DP-3 (отключён — пишется основной)",
      ],
    ],
    ["no display known", [], "DP-3", ["=Основной экран", "DP-3=DP-3 (отключён — пишется основной)"]],
  ])("with %s", (_, displays, stored, expected) => {
    expect(displayOptions(displays, stored).map((o) => `${o.value}=${o.label}`)).toEqual(expected);
  });

  it.each([
    [0, false],
    [1, false],
    [2, true],
  ])("shows the field with %i displays: %s", (n, shown) => {
    expect(showsDisplayChoice(two.slice(0, n))).toBe(shown);
  });
});

describe("select values as numbers", () => {
  it.each([
    ["30", 30],
    ["2160", 2160],
    ["", null],
    [" ", null],
    ["abc", null],
  ])("%j gives %j", (text, n) => {
    expect(optionNumber(text)).toBe(n);
  });
});
