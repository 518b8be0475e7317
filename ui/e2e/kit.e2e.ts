import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { OUT_DIR, cspViolations, openPage, type OpenOptions } from "./browser";
import { servePages, SHOTS } from "./pages";

const pages = servePages({ root: join(OUT_DIR, "gallery-dist"), fallback: "/e2e/gallery/gallery.html" });

async function gallery(query = "", options: OpenOptions = { ipc: { label: "main" } }) {
  const opened = await openPage(pages.browser, options);
  await opened.page.goto(`${pages.server.origin}/e2e/gallery/gallery.html${query}`);
  await opened.page.getByTestId("gallery").waitFor();
  return opened;
}

describe("kit gallery", () => {
  it.each(["dark", "light"])("renders in the %s theme under the production policy", async (theme) => {
    const { page, problems } = await gallery(`?theme=${theme}`);
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe(theme);
    const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    expect(bg).toBe(theme === "dark" ? "rgb(11, 11, 13)" : "rgb(255, 255, 255)");
    // Tailwind utilities over the theme variables are really in the stylesheet.
    const primary = await page.getByRole("button", { name: "primary" }).first().evaluate((el) => getComputedStyle(el).backgroundColor);
    expect(primary).toBe(theme === "dark" ? "rgb(20, 184, 166)" : "rgb(13, 148, 136)");
    await page.screenshot({ path: join(SHOTS, `gallery-${theme}.png`), fullPage: true });
    expect(await cspViolations(page)).toEqual([]);
    expect(problems.console).toEqual([]);
    await page.close();
  });

  it("a light accent gets dark text", async () => {
    const { page } = await gallery("?theme=dark&accent=%23eab308");
    const color = await page.getByRole("button", { name: "primary" }).first().evaluate((el) => getComputedStyle(el).color);
    expect(color).toBe("rgb(18, 16, 10)");
    await page.close();
  });
});

describe("tooltips on the installed clock", () => {
  async function hoverAndWait(page: Page, ms: number) {
    await page.getByTestId("icon-button").hover();
    await page.clock.runFor(ms);
  }

  it("replace titles and show after 450 ms, hide on pointer down", async () => {
    const opened = await openPage(pages.browser, { ipc: { label: "main" } });
    const { page } = opened;
    await page.clock.install({ time: new Date(2024, 5, 10, 10, 0, 0) });
    await page.goto(`${pages.server.origin}/e2e/gallery/gallery.html?theme=dark`);
    await page.getByTestId("gallery").waitFor();
    await page.clock.pauseAt(new Date(2024, 5, 10, 10, 1, 0)); // from here on time moves only when told
    const button = page.getByTestId("icon-button");
    expect(await button.getAttribute("title")).toBeNull();
    expect(await button.getAttribute("data-hint")).toBe("Удалить");
    expect(await button.getAttribute("aria-label")).toBe("Удалить");

    const tooltip = page.getByRole("tooltip");
    await hoverAndWait(page, 449);
    expect(await tooltip.count()).toBe(0);
    await page.clock.runFor(1);
    await expect.poll(() => tooltip.evaluate((el) => getComputedStyle(el).opacity)).toBe("1");
    expect(await tooltip.textContent()).toBe("Удалить");
    const [tip, anchor] = await Promise.all([tooltip.boundingBox(), button.boundingBox()]);
    expect(Math.round(tip!.y)).toBe(Math.round(anchor!.y + anchor!.height + 6));
    await page.screenshot({
      path: join(SHOTS, "gallery-tooltip.png"),
      clip: { x: 0, y: Math.max(0, anchor!.y - 60), width: 400, height: 160 },
    });

    await page.mouse.down();
    await page.mouse.up();
    // The fade runs on the compositor's own time, not the page clock.
    await expect.poll(() => tooltip.evaluate((el) => getComputedStyle(el).opacity)).toBe("0");
    await page.close();
  });
});

type TestApi = NonNullable<Window["__vantorelTest"]>;

describe("the bridge in a built page with the fake page object", () => {
  it("streams channel messages in order before the reply and records the call", async () => {
    const { page } = await gallery("", {
      ipc: {
        label: "main",
        answers: { ai_stream: { __stream: ["Пер", "вый"], __result: { text: "Первый", finish_reason: "stop", usage: null } } },
      },
    });
    const result = await page.evaluate(async () => {
      const { bridge } = window.__vantorelTest as TestApi;
      const deltas: string[] = [];
      const reply = await bridge.aiStream({ model: "google/gemini-3.6-flash", messages: [{ role: "user", content: "Вопрос" }] }, (d) =>
        deltas.push(d),
      );
      return { deltas, reply, call: window.__fakeIpc!.calls[0] };
    });
    expect(result.deltas).toEqual(["Пер", "вый"]);
    expect(result.reply.text).toBe("Первый");
    expect(result.call.args).toMatchObject({ temperature: null, maxTokens: null, jsonMode: false, reasoning: null, onDelta: { __channel: 1 } });
    await page.close();
  });

  it("events arrive as payloads, and the window's grants decide what passes", async () => {
    const { page } = await gallery("", { ipc: { label: "snip" } });
    const outcome = await page.evaluate(async () => {
      const { bridge } = window.__vantorelTest as TestApi;
      const seen: unknown[] = [];
      await bridge.onEvent(bridge.AppEvents.SnipBackdrop, (p) => seen.push(p ?? "none"));
      window.__fakeIpc!.emit("snip:backdrop", null);
      const refusals: string[] = [];
      for (const call of [() => bridge.emitEvent("session:status", {}), () => bridge.overlayApi.hide(), () => bridge.invoke("no_such_command")]) {
        await call().catch((e: unknown) => refusals.push(String(e)));
      }
      const backdrop = await bridge.snipApi.backdrop();
      return { seen, refusals, backdrop };
    });
    expect(outcome.seen).toEqual(["none"]);
    expect(outcome.refusals).toEqual([
      "Command plugin:event|emit not allowed by ACL",
      "Command hide_overlay not allowed by ACL",
      "Command no_such_command not found",
    ]);
    expect(outcome.backdrop).toBeNull();
    await page.close();
  });

  it("settings load and save through the store plugin in the page", async () => {
    const { page } = await gallery("", { ipc: { label: "main", files: { "settings.json": { autoSuggestBudgetRub: 33 } } } });
    const outcome = await page.evaluate(async () => {
      const { assistant } = window.__vantorelTest as TestApi;
      const settings = await assistant.loadSettings();
      await assistant.saveSetting("theme", "light");
      return { budget: settings.autoSuggestBudgetRub, file: window.__fakeIpc!.files["settings.json"] };
    });
    expect(outcome).toEqual({ budget: 35, file: { autoSuggestBudgetRub: 35, theme: "light" } });
    await page.close();
  });
});
