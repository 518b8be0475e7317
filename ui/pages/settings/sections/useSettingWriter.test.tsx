import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, renderHook, waitFor } from "@testing-library/react";
import { defaultSettings } from "../../../assistant/settings";
import { installFakeIpc, removeFakeIpc } from "../../../test-support/ipc";

const session = vi.hoisted(() => ({ updateSetting: (_k: string, _v: unknown): Promise<void> => Promise.resolve() }));
vi.mock("../../session", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../session")>()),
  useSession: () => ({ settings: defaultSettings(), updateSetting: session.updateSetting }),
}));
const { useSettingWriter } = await import("./useSettingWriter");

afterEach(() => {
  cleanup();
  removeFakeIpc();
});

describe("setting writer", () => {
  it.each([
    ["a secret", "sttApiKey", "sk-very-secret"],
    ["a folder", "recordingsDir", "/media/disk/записи"],
  ])("logs a failed save of %s by its key and reason, never its value", async (_, key, value) => {
    const ipc = installFakeIpc({ label: "main" });
    session.updateSetting = () => Promise.reject("Не удалось сохранить ключ в хранилище секретов: locked");
    const { result } = renderHook(() => useSettingWriter());
    result.current.write(key as "sttApiKey", value);
    await waitFor(() => expect(ipc.calls.some((c) => c.cmd === "log_event")).toBe(true));
    const logged = ipc.calls.filter((c) => c.cmd === "log_event").map((c) => String(c.args?.message));
    expect(logged).toEqual([`settings: ${key} was not saved: Не удалось сохранить ключ в хранилище секретов: locked`]);
    expect(logged.join("")).not.toContain(value);
  });

  it("logs nothing when the save succeeds", async () => {
    const ipc = installFakeIpc({ label: "main" });
    const saved: unknown[] = [];
    session.updateSetting = (k, v) => {
      saved.push([k, v]);
      return Promise.resolve();
    };
    const { result } = renderHook(() => useSettingWriter());
    result.current.write("theme", "light");
    await waitFor(() => expect(saved).toEqual([["theme", "light"]]));
    await Promise.resolve();
    expect(ipc.calls.filter((c) => c.cmd === "log_event")).toEqual([]);
  });
});
