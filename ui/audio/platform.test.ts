import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { createElement } from "react";
import { afterEach, describe, expect, it } from "vitest";
import type { PlatformInfo } from "../bridge/types";
import { installFakeIpc, removeFakeIpc } from "../test-support/ipc";
import { altKeyLabel, getPlatformInfo, isMacOs, peekPlatformInfo, resetPlatformInfoForTests, screenRecordingGranted } from "./platform";
import { usePlatformInfo } from "./usePlatformInfo";

const LINUX: PlatformInfo = {
  os: "linux",
  nativeRecording: true,
  virtualCursor: false,
  translated: false,
  webviewSystemAudio: false,
  sttProvider: "cpu",
  permissions: [{ id: "screen-recording", granted: true, settingsUrl: "" }],
};
const MAC: PlatformInfo = { ...LINUX, os: "macos", permissions: [{ id: "screen-recording", granted: false, settingsUrl: "x" }] };

afterEach(() => {
  cleanup();
  removeFakeIpc();
  resetPlatformInfoForTests();
});

describe("platform information cache", () => {
  it("asks platform_info once for any number of concurrent callers, then answers from the cache", async () => {
    const fake = installFakeIpc({ answers: { platform_info: LINUX } });
    expect(peekPlatformInfo()).toBeNull();
    const [a, b] = await Promise.all([getPlatformInfo(), getPlatformInfo()]);
    expect(a).toEqual(LINUX);
    expect(b).toBe(a);
    expect(await getPlatformInfo()).toBe(a);
    expect(fake.commands().filter((c) => c === "platform_info")).toHaveLength(1);
  });

  it("a failed request yields null, leaves the cache empty and is not repeated", async () => {
    const fake = installFakeIpc({ answers: { platform_info: { __error: "boom" } } });
    expect(await getPlatformInfo()).toBeNull();
    fake.answer("platform_info", LINUX);
    expect(await getPlatformInfo()).toBeNull();
    expect(peekPlatformInfo()).toBeNull();
    expect(fake.commands().filter((c) => c === "platform_info")).toHaveLength(1);
  });

  it("outside the shell there is nothing to ask", async () => {
    expect(await getPlatformInfo()).toBeNull();
  });

  it.each<[string, PlatformInfo | null, boolean, boolean | null, string]>([
    ["linux", LINUX, false, true, "Alt"],
    ["macos", MAC, true, false, "⌥"],
    ["nothing cached", null, false, null, "Alt"],
    ["no permission entry", { ...LINUX, permissions: [] }, false, null, "Alt"],
    ["a permission not yet read", { ...LINUX, permissions: [{ id: "screen-recording", granted: null, settingsUrl: "" }] }, false, null, "Alt"],
  ])("%s: macOS %s, screen recording %s, Alt key %s", async (_what, info, mac, granted, alt) => {
    if (info) {
      installFakeIpc({ answers: { platform_info: info } });
      await getPlatformInfo();
    }
    expect([isMacOs(peekPlatformInfo()), screenRecordingGranted(), altKeyLabel()]).toEqual([mac, granted, alt]);
  });
});

function Probe() {
  const info = usePlatformInfo();
  return createElement("span", null, info ? info.os : "нет");
}

describe("usePlatformInfo", () => {
  it("shows nothing until the answer, then the information", async () => {
    let answer!: (v: PlatformInfo) => void;
    installFakeIpc({ answers: { platform_info: () => ({ __later: true }) } });
    window.__VANTOREL_IPC__!.invoke = () => new Promise((resolve) => (answer = resolve as never));
    render(createElement(Probe));
    expect(screen.getByText("нет")).toBeTruthy();
    await act(async () => answer(LINUX));
    expect(screen.getByText("linux")).toBeTruthy();
  });

  // The control panel asks as it loads; every page's components then share that one answer.
  it.each<[string, string, boolean, PlatformInfo]>([
    ["asked before the first frame", "macos", true, MAC],
    ["asked before the first frame, linux", "linux", true, LINUX],
    ["not asked before", "нет", false, MAC],
  ])("%s: the first frame shows %s, then the information, from one request", async (_what, first, asked, info) => {
    const fake = installFakeIpc({ answers: { platform_info: info } });
    if (asked) await getPlatformInfo();
    render(createElement("div", null, createElement(Probe), createElement(Probe)));
    expect(screen.getAllByText(first)).toHaveLength(2);
    await waitFor(() => expect(screen.getAllByText(info.os)).toHaveLength(2));
    expect(fake.commands().filter((c) => c === "platform_info")).toHaveLength(1);
  });

  it("an unmounted component is left alone when the answer comes late", async () => {
    let answer!: (v: PlatformInfo) => void;
    installFakeIpc();
    window.__VANTOREL_IPC__!.invoke = () => new Promise((resolve) => (answer = resolve as never));
    const view = render(createElement(Probe));
    view.unmount();
    await act(async () => answer(LINUX));
    expect(peekPlatformInfo()).toEqual(LINUX);
  });
});
