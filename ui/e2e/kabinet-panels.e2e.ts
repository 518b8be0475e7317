import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { OUT_DIR, cspViolations, launchBrowser, openPage, type Browser } from "./browser";
import { startServer, type StaticServer } from "./server";

const SHOTS = join(OUT_DIR, "screenshots");
let browser: Browser;
let server: StaticServer;

beforeAll(async () => {
  mkdirSync(SHOTS, { recursive: true });
  server = await startServer(join(OUT_DIR, "kabinet-preview-dist"), "/kabinet/preview/panels.html");
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
});

describe("cabinet and job-site panels", () => {
  it.each(["dark", "light"])("render every state in the %s theme under the production policy", async (theme) => {
    const { page, problems } = await openPage(browser, { ipc: { label: "main" } });
    await page.goto(`${server.origin}/kabinet/preview/panels.html?theme=${theme}`);
    await page.getByTestId("panels").waitFor();
    const wrong = page.locator('[data-case="неверный код"]');
    await wrong.getByLabel("Код из кабинета").fill("k7q-42m");
    await wrong.getByLabel("Код из кабинета").press("Enter");
    await wrong.getByText("Не получилось подключить. Возьми новый код в кабинете.").waitFor();
    expect(await wrong.getByLabel("Код из кабинета").inputValue()).toBe("K7Q-42M");
    // A block's dot and text take the warning colour; only login and captcha offer the window.
    expect(await page.locator('[data-case="hh: broken"]').getByRole("button", { name: "Открыть hh" }).count()).toBe(0);
    expect(await page.locator('[data-case="hh: captcha"]').getByRole("button", { name: "Открыть hh" }).count()).toBe(1);
    await page.screenshot({ path: join(SHOTS, `kabinet-panels-${theme}.png`), fullPage: true });
    expect(await cspViolations(page)).toEqual([]);
    expect(problems.console).toEqual([]);
    await page.close();
  });
});
