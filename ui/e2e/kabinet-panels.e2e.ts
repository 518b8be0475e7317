import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { OUT_DIR, cspViolations, openPage } from "./browser";
import { servePages, SHOTS } from "./pages";

const pages = servePages({ root: join(OUT_DIR, "kabinet-preview-dist"), fallback: "/kabinet/preview/panels.html" });

describe("cabinet and job-site panels", () => {
  it.each(["dark", "light"])("render every state in the %s theme under the production policy", async (theme) => {
    const { page, problems } = await openPage(pages.browser, { ipc: { label: "main" } });
    await page.goto(`${pages.server.origin}/kabinet/preview/panels.html?theme=${theme}`);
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
