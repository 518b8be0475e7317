// The sections run on Linux: nothing they show may name another system's things.
import { describe, expect, it } from "vitest";
import type { PlatformInfo } from "../../../bridge/types";
import { APPEARANCE_TEXTS } from "./appearance";
import { AUDIO_TEXTS } from "./audio";
import { RECORDING_TEXTS } from "./recording";
import { STORAGE_TEXTS } from "./storage";
import { languageLabel, showsSttKey, sttModelHint, STT_SERVER_EXAMPLE, TRANSCRIPTION_TEXTS, trimmedInput } from "./transcription";
import { offersOtherInstallers, PRIVACY_TEXTS, updateStatusLine, UPDATES_TEXTS } from "./updates";

const shown = (texts: Record<string, unknown>) =>
  Object.entries(texts).map(([key, t]) => [key, typeof t === "function" ? String(t("Alt")) : String(t)] as const);

// The macOS-only "what to record" hint is drawn only on macOS.
const MAC_ONLY = new Set(["sourceHint"]);

describe("texts shown on Linux", () => {
  const all = [
    ...shown(APPEARANCE_TEXTS),
    ...shown(AUDIO_TEXTS),
    ...shown(RECORDING_TEXTS).filter(([key]) => !MAC_ONLY.has(key)),
    ...shown(STORAGE_TEXTS),
    ...shown(TRANSCRIPTION_TEXTS),
    ...shown(UPDATES_TEXTS).filter(([key]) => !["otherSystems", "arm", "intel"].includes(key)),
    ...shown(PRIVACY_TEXTS),
  ];

  it.each([
    ["a graphics API of another system", /DirectML|CUDA/],
    ["a drive letter", /[A-Z]:\\/],
    ["a backslash path", /\\/],
    ["the Videos folder by another system's name", /Фильмы|Movies/],
    ["another system's settings", /System Settings|Системные настройки|Keychain|Связк/],
    ["macOS", /macOS|Mac\b/],
  ])("never name %s", (_, pattern) => {
    expect(all.filter(([, t]) => pattern.test(t))).toEqual([]);
  });

  it("say the privacy switch cannot hide windows here", () => {
    expect(PRIVACY_TEXTS.hint).toMatch(/нельзя скрыть/);
  });

  it.each([
    ["linux", false],
    ["macos", false],
    ["windows", true],
  ])("offer other systems' installers on %s: %s", (os, offered) => {
    expect(offersOtherInstallers({ os } as PlatformInfo)).toBe(offered);
  });

  it("offer no installers while the platform is unknown", () => {
    expect(offersOtherInstallers(null)).toBe(false);
  });
});

describe("transcription fields", () => {
  it("give an example on this machine over plain HTTP, port 8000, path /v1", () => {
    const url = new URL(STT_SERVER_EXAMPLE);
    expect([url.protocol, url.port, url.pathname, ["127.0.0.1", "localhost"].includes(url.hostname)]).toEqual([
      "http:",
      "8000",
      "/v1",
      true,
    ]);
    expect(TRANSCRIPTION_TEXTS.sttServerHint.endsWith(`Пример: ${STT_SERVER_EXAMPLE}`)).toBe(true);
  });

  it.each([
    ["en", "English"],
    ["ru", "Русский"],
    ["de", "Русский"],
    [undefined, "Русский"],
  ])("read the language %j as %s", (stored, label) => {
    expect(languageLabel(stored)).toBe(label);
  });

  it.each([
    ["", "напр. openai/whisper-1", false],
    ["http://127.0.0.1:8000/v1", "id модели на вашем сервере, напр. Systran/faster-whisper-large-v3", true],
  ])("with the server %j hint %s and key field %s", (url, hint, key) => {
    expect([sttModelHint(url), showsSttKey(url)]).toEqual([hint, key]);
  });

  it.each([
    ["  whisper-1 \n", "whisper-1"],
    ["\tsk-1", "sk-1"],
  ])("store %j as %j", (typed, stored) => {
    expect(trimmedInput(typed)).toBe(stored);
  });
});

describe("update status line", () => {
  it.each([
    [null, "", ""],
    [null, "2.6.1", "Текущая версия: 2.6.1"],
    ["У вас последняя версия", "2.6.1", "У вас последняя версия"],
  ])("message %j and version %j read %j", (message, version, line) => {
    expect(updateStatusLine(message, version)).toBe(line);
  });
});
