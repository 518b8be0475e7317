import { describe, expect, it } from "vitest";
import { join } from "node:path";
import { openPage } from "./browser";
import { servePages, SHOTS } from "./pages";

const pages = servePages();

const LONG_TITLE = "Т".repeat(120);

describe("the interview-start prompt", () => {
  it.each([
    ["without a query", "", "Собес начинается", null, ""],
    [
      "with its query",
      "?title=%D0%AF%D0%BD%D0%B4%D0%B5%D0%BA%D1%81%20%C2%B7%20%D1%82%D0%B5%D1%85%D1%81%D0%BE%D0%B1%D0%B5%D1%81%20%C2%B7%2014%3A00&subtitle=Senior%20Backend%20%28Go%29&stage=st-42",
      "Яндекс · техсобес · 14:00",
      "Senior Backend (Go)",
      "st-42",
    ],
  ])("%s: shows its texts and sends one answer per press", async (name, query, title, subtitle, stageId) => {
    const { page, problems } = await openPage(pages.browser, { ipc: { label: "kabinet-prompt" } });
    await page.setViewportSize({ width: 380, height: 148 });
    await page.goto(`${pages.server.origin}/prompt.html${query}`);
    await page.getByTestId("page-prompt").waitFor();
    expect(await page.getByTestId("prompt-title").innerText()).toBe(title);
    expect(await page.getByTestId("prompt-subtitle").count()).toBe(subtitle === null ? 0 : 1);
    if (subtitle) expect(await page.getByTestId("prompt-subtitle").innerText()).toBe(subtitle);
    expect(await page.evaluate(() => document.activeElement?.tagName)).toBe("BODY");
    await page.screenshot({ path: join(SHOTS, `prompt-${name.replace(/ /g, "-")}.png`) });

    await page.getByRole("button", { name: "Начать запись" }).click();
    await page.getByRole("button", { name: "Начать запись" }).click();
    await page.getByRole("button", { name: "Не сейчас" }).click();
    const sent = await page.evaluate(() => window.__fakeIpc!.emitted.map((e) => [e.event, e.payload]));
    expect(sent).toEqual([
      ["kabinet:prompt", { action: "start", stageId }],
      ["kabinet:prompt", { action: "start", stageId }],
      ["kabinet:prompt", { action: "dismiss", stageId }],
    ]);
    expect(await page.evaluate(() => window.__fakeIpc!.calls.map((c) => c.cmd))).toEqual([]);
    expect(problems.console).toEqual([]);
    await page.close();
  });

  it("keeps a title of 120 characters on one line", async () => {
    const { page } = await openPage(pages.browser, { ipc: { label: "kabinet-prompt" } });
    await page.setViewportSize({ width: 380, height: 148 });
    await page.goto(`${pages.server.origin}/prompt.html?title=${encodeURIComponent(LONG_TITLE)}`);
    const el = page.getByTestId("prompt-title");
    await el.waitFor();
    const box = await el.evaluate((e) => ({ height: e.clientHeight, lineHeight: parseFloat(getComputedStyle(e).lineHeight), cut: e.scrollWidth > e.clientWidth }));
    expect(box.height).toBeLessThanOrEqual(box.lineHeight + 1);
    expect(box.cut).toBe(true);
    await page.close();
  });
});
