import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { openPage } from "./browser";
import { servePages } from "./pages";
import type { FakeIpcConfig } from "./fake-ipc";

const pages = servePages();

async function mainPage(ipc: FakeIpcConfig = {}, beforeLoad?: (page: Page) => Promise<void>) {
  // A profile that has been through the first-run setup: its dialog would cover the page.
  const files = { "settings.json": { onboardingSeen: true } };
  const { page, problems } = await openPage(pages.browser, { ipc: { label: "main", files, ...ipc } });
  await beforeLoad?.(page);
  await page.goto(`${pages.server.origin}/index.html`);
  await page.getByTestId("session-page").waitFor();
  // The session registers its listeners and then sends the hint state once; the frame then says
  // it has painted. Both are out of the way of what a test sends and reads.
  await page.waitForFunction(() =>
    ["session:suggestion-state", "page:painted"].every((name) => window.__fakeIpc!.emitted.some((e) => e.event === name)),
  );
  return { page, problems };
}

const commands = (page: Awaited<ReturnType<typeof mainPage>>["page"]) =>
  page.evaluate(() => window.__fakeIpc!.calls.map((c) => c.cmd));

describe("the session in the main window", () => {
  it("acknowledges a close request at once, shows the closing line and quits", async () => {
    const { page, problems } = await mainPage();
    await page.evaluate(() => window.__fakeIpc!.emit("app:close-requested"));
    await page.getByTestId("closing-screen").waitFor();
    expect(await page.getByTestId("closing-screen").textContent()).toBe("Закрываюсь…");
    await page.waitForFunction(() => window.__fakeIpc!.calls.some((c) => c.cmd === "app_quit"));
    const cmds = await commands(page);
    expect(cmds.indexOf("app_close_ack")).toBeGreaterThanOrEqual(0);
    expect(cmds.indexOf("app_close_ack")).toBeLessThan(cmds.indexOf("app_quit"));
    expect(problems.console).toEqual([]);
    await page.close();
  });

  it("turns an interrupted recording into a history entry at start-up", async () => {
    const { page } = await mainPage({
      answers: {
        native_recording_recover: [
          { id: "2026-12-17_10-00-00", path: "/videos/2026-12-17_10-00-00.mp4", manifestPath: "", completed: false, sizeBytes: 4096, error: null },
        ],
        session_list: [],
      },
    });
    await page.getByText("Восстановлена запись, прерванная сбоем — см. «Историю».").waitFor();
    const saved = await page.evaluate(
      () => window.__fakeIpc!.calls.find((c) => c.cmd === "session_save")?.args?.record as Record<string, unknown>,
    );
    expect(saved).toMatchObject({ id: "2026-12-17_10-00-00", title: "Восстановленная запись", recovered: true });
    await page.close();
  });

  it("answers an overlay that loads later with the hint state, screenshots and model", async () => {
    const { page } = await mainPage();
    await page.evaluate(() => {
      window.__fakeIpc!.emitted.length = 0;
      window.__fakeIpc!.emit("overlay:request-session-state");
    });
    await page.waitForFunction(() => window.__fakeIpc!.emitted.length >= 3);
    const sent = await page.evaluate(() => window.__fakeIpc!.emitted.map((e) => [e.event, e.payload]));
    expect(sent).toEqual([
      ["session:suggestion-state", { items: [], generating: false, auto: false, log: [] }],
      ["session:snip-attachment", 0],
      ["session:active-model", "Auto"],
    ]);
    await page.close();
  });

  it("reports a start that cannot capture and stays idle", async () => {
    // No native recording, and a web engine that cannot capture the screen, as WebKitGTK
    // without a desktop portal answers.
    const { page } = await mainPage({}, async (p) => {
      await p.addInitScript(() => {
        navigator.mediaDevices.getDisplayMedia = () =>
          Promise.reject(Object.assign(new Error("Invalid constraint"), { name: "OverconstrainedError" }));
      });
    });
    await page.getByRole("button", { name: "Начать сессию" }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Всё равно начать" }).click();
    await page.getByTestId("error-banner").waitFor();
    expect(await page.getByTestId("error-banner").textContent()).toBe(
      "Не удалось начать сессию: Error: Встроенный веб-движок не умеет захватывать экран на этой системе, а нативная запись недоступна — запись сессии невозможна (Invalid constraint)",
    );
    expect(await page.getByTestId("session-page").getAttribute("data-status")).toBe("idle");
    expect(await commands(page)).toContain("native_recording_probe");
    await page.close();
  });
});
