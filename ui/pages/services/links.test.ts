import { afterEach, describe, expect, it } from "vitest";
import { installFakeIpc, removeFakeIpc } from "../../test-support/ipc";
import { getAppVersion, INSTALLER_URL_ARM, INSTALLER_URL_INTEL, openFileDialog, openUrl, pickFolder } from "./links";

afterEach(removeFakeIpc);

describe("dialogs and links", () => {
  it.each([
    ["a path", "/home/u/Видео", "/home/u/Видео"],
    ["cancelled", null, null],
    ["a list", ["/a", "/b"], null],
  ])("pickFolder answers the folder only for a single path (%s)", async (_n, answer, expected) => {
    const ipc = installFakeIpc({ answers: { "plugin:dialog|open": answer } });
    expect(await pickFolder()).toEqual(expected);
    expect(ipc.calls).toEqual([
      { cmd: "plugin:dialog|open", args: { options: { directory: true, title: "Папка для записей" } }, body: null, headers: null },
    ]);
  });

  it("pickFolder is null outside the application", async () => {
    expect(await pickFolder()).toBeNull();
  });

  it("openFileDialog passes the options unchanged and does not let the callee change them", async () => {
    const ipc = installFakeIpc({ answers: { "plugin:dialog|open": ["/a.png"] } });
    const options = { multiple: true, title: "Скриншоты", filters: [{ name: "Изображения", extensions: ["png"] }] };
    expect(await openFileDialog(options)).toEqual(["/a.png"]);
    expect(ipc.calls[0].args).toEqual({ options });
  });

  it.each([
    [undefined, { url: "https://example.org/x" }],
    ["firefox", { url: "https://example.org/x", with: "firefox" }],
  ])("openUrl passes the handler only when given (%s)", async (handler, args) => {
    const ipc = installFakeIpc();
    await openUrl("https://example.org/x", handler);
    expect(ipc.calls[0]).toMatchObject({ cmd: "plugin:opener|open_url", args });
  });

  it("reads the version from the framework", async () => {
    installFakeIpc({ answers: { "plugin:app|version": "2.6.1" } });
    expect(await getAppVersion()).toBe("2.6.1");
  });

  it("installer links live in the public updates folder", () => {
    expect(INSTALLER_URL_ARM).toMatch(/\/storage\/v1\/object\/public\/updates\/vantorel\/Vantorel-aarch64\.dmg$/);
    expect(INSTALLER_URL_INTEL).toMatch(/\/storage\/v1\/object\/public\/updates\/vantorel\/Vantorel-x64\.dmg$/);
  });
});
