import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { installFakeIpc, removeFakeIpc } from "../../../test-support/ipc";

const PANE = "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
const info = (os: string, granted: boolean | null) => ({
  os,
  nativeRecording: true,
  virtualCursor: false,
  translated: false,
  webviewSystemAudio: false,
  sttProvider: "cpu",
  permissions: [
    { id: "screen-recording", granted, settingsUrl: PANE },
    { id: "microphone", granted: null, settingsUrl: "x" },
  ],
});

// The platform information is cached once per page: each case starts a fresh module graph.
async function section() {
  vi.resetModules();
  return (await import("./PermissionsSection")).PermissionsSection;
}

beforeEach(() => removeFakeIpc());
afterEach(() => {
  cleanup();
  removeFakeIpc();
});

describe("permissions section", () => {
  it("draws nothing on Linux", async () => {
    const ipc = installFakeIpc({ label: "main", answers: { platform_info: info("linux", true) } });
    const PermissionsSection = await section();
    const { container } = render(<PermissionsSection />);
    await waitFor(() => expect(ipc.calls.some((c) => c.cmd === "platform_info")).toBe(true));
    expect(container.innerHTML).toBe("");
  });

  it("on macOS asks for the permission and opens the pane; a check replaces the copy", async () => {
    const ipc = installFakeIpc({ label: "main", answers: { platform_info: info("macos", false) } });
    const PermissionsSection = await section();
    render(<PermissionsSection />);
    await screen.findByText("не выдано");
    fireEvent.click(screen.getByRole("button", { name: "Открыть настройки" }));
    await waitFor(() =>
      expect(ipc.calls.filter((c) => c.cmd !== "platform_info").map((c) => [c.cmd, c.args])).toEqual([
        ["request_permission", { id: "screen-recording" }],
        ["open_settings_pane", { url: PANE }],
      ]),
    );
    ipc.answer("platform_info", info("macos", true));
    fireEvent.click(screen.getByRole("button", { name: "Проверить" }));
    await screen.findByText("выдано, нужен перезапуск");
    expect(screen.queryByRole("button", { name: "Открыть настройки" })).toBeNull();
    expect(screen.getByText(/закройте и откройте Ванторел/)).toBeTruthy();
  });

  it("keeps what it shows when the check fails", async () => {
    const ipc = installFakeIpc({ label: "main", answers: { platform_info: info("macos", false) } });
    const PermissionsSection = await section();
    render(<PermissionsSection />);
    await screen.findByText("не выдано");
    ipc.answer("platform_info", { __error: "нет ответа" });
    fireEvent.click(screen.getByRole("button", { name: "Проверить" }));
    await waitFor(() => expect(ipc.calls.filter((c) => c.cmd === "platform_info")).toHaveLength(2));
    expect(screen.getByText("не выдано")).toBeTruthy();
  });
});
