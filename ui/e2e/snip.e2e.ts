import { describe, expect, it } from "vitest";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { openPage } from "./browser";
import { servePages, SHOTS } from "./pages";

const pages = servePages();

async function snipPage(answers: Record<string, unknown> = {}, extraInit = "") {
  const { page, problems } = await openPage(pages.browser, {
    ipc: {
      label: "snip",
      answers: { snip_backdrop: { opaque: false, image: null }, "plugin:window|scale_factor": 1, "plugin:window|outer_position": { x: 0, y: 0 }, ...answers },
    },
  });
  if (extraInit) await page.addInitScript({ content: extraInit });
  await page.setViewportSize({ width: 800, height: 500 });
  await page.goto(`${pages.server.origin}/snip.html`);
  await page.getByTestId("page-snip").waitFor();
  await page.waitForFunction(() => window.__fakeIpc!.calls.some((c) => c.cmd === "snip_backdrop"));
  return { page, problems };
}

async function dragBy(page: Page, from: [number, number], to: [number, number]) {
  await page.mouse.move(...from);
  await page.mouse.down();
  await page.mouse.move(...to, { steps: 3 });
  await page.mouse.up();
}

const selectionCalls = (page: Page) =>
  page.evaluate(() =>
    window.__fakeIpc!.calls.filter((c) => c.cmd.endsWith("_region_selection")).map((c) => [c.cmd, c.args] as [string, unknown]),
  );

describe("the region selector", () => {
  it.each<[string, (page: Page) => Promise<void>]>([
    ["a click without movement", (p) => dragBy(p, [100, 100], [100, 100])],
    ["a drag of 7×200", (p) => dragBy(p, [100, 100], [107, 300])],
    ["Esc before any drag", (p) => p.keyboard.press("Escape")],
    [
      "Esc during a drag",
      async (p) => {
        await p.mouse.move(100, 100);
        await p.mouse.down();
        await p.mouse.move(300, 300, { steps: 2 });
        await p.getByTestId("snip-selection").waitFor();
        await p.keyboard.press("Escape");
        await p.getByTestId("snip-selection").waitFor({ state: "detached" });
        await p.mouse.up();
      },
    ],
  ])("cancels on %s", async (_name, act) => {
    const { page, problems } = await snipPage();
    await act(page);
    await page.waitForFunction(() => window.__fakeIpc!.calls.some((c) => c.cmd === "cancel_region_selection"));
    expect(await selectionCalls(page)).toEqual([["cancel_region_selection", null]]);
    expect(await page.getByTestId("snip-selection").count()).toBe(0);
    expect(problems.console).toEqual([]);
    await page.close();
  });

  it.each<[string, number, { x: number; y: number }, [number, number], [number, number], object]>([
    ["an 8×8 drag at scale 1", 1, { x: 0, y: 0 }, [50, 60], [58, 68], { x: 50, y: 60, width: 8, height: 8 }],
    ["scale 2 on a monitor at (100, 50)", 2, { x: 100, y: 50 }, [10, 20], [40, 60], { x: 120, y: 90, width: 60, height: 80 }],
    ["a drag up and left", 1, { x: 1920, y: 0 }, [300, 200], [100, 150], { x: 2020, y: 150, width: 200, height: 50 }],
  ])("finishes %s in physical screen pixels", async (_name, scale, origin, from, to, rect) => {
    const { page } = await snipPage({ "plugin:window|scale_factor": scale, "plugin:window|outer_position": origin });
    await dragBy(page, from, to);
    await page.waitForFunction(() => window.__fakeIpc!.calls.some((c) => c.cmd === "finish_region_selection"));
    expect(await selectionCalls(page)).toEqual([["finish_region_selection", rect]]);
    await page.getByTestId("snip-selection").waitFor({ state: "detached" });
    await page.close();
  });

  it("sends nothing for a second button-up while the first finish runs", async () => {
    const hold = `window.__fakeIpc.answer("finish_region_selection", function () {
      return new Promise(function (resolve) { window.__releaseFinish = resolve; });
    });`;
    const { page } = await snipPage({}, hold);
    await page.mouse.move(100, 100);
    await page.mouse.down();
    await page.mouse.move(200, 200, { steps: 2 });
    await page.mouse.up();
    await page.waitForFunction(() => typeof (window as unknown as { __releaseFinish?: unknown }).__releaseFinish === "function");
    await page.getByTestId("page-snip").dispatchEvent("mouseup", { button: 0, clientX: 200, clientY: 200 });
    expect((await selectionCalls(page)).map(([cmd]) => cmd)).toEqual(["finish_region_selection"]);
    await page.evaluate(() => (window as unknown as { __releaseFinish: (v: null) => void }).__releaseFinish(null));
    await page.getByTestId("snip-selection").waitFor({ state: "detached" });
    expect((await selectionCalls(page)).map(([cmd]) => cmd)).toEqual(["finish_region_selection"]);
    await page.close();
  });

  it("turns a refused finish into a cancel", async () => {
    const { page } = await snipPage({ finish_region_selection: { __error: "не удалось снять область" } });
    await dragBy(page, [100, 100], [200, 200]);
    await page.waitForFunction(() => window.__fakeIpc!.calls.some((c) => c.cmd === "cancel_region_selection"));
    expect((await selectionCalls(page)).map(([cmd]) => cmd)).toEqual(["finish_region_selection", "cancel_region_selection"]);
    await page.close();
  });

  it("reads the backdrop again on each new selection and paints the opaque ground", async () => {
    const { page } = await snipPage();
    expect(await page.getByTestId("snip-ground").count()).toBe(0);
    await page.evaluate(() => {
      window.__fakeIpc!.answer("snip_backdrop", { opaque: true, image: null });
      window.__fakeIpc!.emit("snip:backdrop", null);
    });
    await page.getByTestId("snip-ground").waitFor();
    expect((await page.evaluate(() => window.__fakeIpc!.commands())).filter((c) => c === "snip_backdrop")).toHaveLength(2);
    await page.close();
  });

  it("looks finished while selecting", async () => {
    const { page } = await snipPage();
    await page.evaluate(() =>
      document.documentElement.style.setProperty("background", "linear-gradient(135deg, #1e3a8a, #0f766e 50%, #f59e0b)", "important"),
    );
    await page.screenshot({ path: join(SHOTS, "snip-idle.png") });
    await page.mouse.move(180, 140);
    await page.mouse.down();
    await page.mouse.move(520, 360, { steps: 4 });
    expect(await page.getByTestId("snip-size").innerText()).toBe("340×220");
    await page.screenshot({ path: join(SHOTS, "snip-selection.png") });
    await page.close();
  });
});
