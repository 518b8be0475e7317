import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { UI_ROOT, cspViolations, openPage } from "./browser";
import { SECONDARY_WINDOWS, servePages, SHOTS } from "./pages";
import { STYLE_NONCE_PLACEHOLDER } from "./server";

const DIST = join(UI_ROOT, "dist");

const pages = servePages({ root: DIST });

interface Shell {
  file: string;
  label: string;
  title: string;
  style: "none" | "transparent" | "opaque";
  testId: string;
}

const SHELLS: Shell[] = [
  { file: "index.html", label: "main", title: "Vantorel", style: "none", testId: "page-main" },
  { file: "overlay.html", label: "overlay", title: "Vantorel Overlay", style: "transparent", testId: "page-overlay" },
  { file: "notes.html", label: "notes", title: "Vantorel Notes", style: "transparent", testId: "page-notes" },
  { file: "snip.html", label: "snip", title: "Выделение области", style: "transparent", testId: "page-snip" },
  { file: "prompt.html", label: "kabinet-prompt", title: "Собес начинается", style: "opaque", testId: "page-prompt" },
];

describe("built shells", () => {
  it("dist holds exactly the five shells at its root and assets below", () => {
    const root = readdirSync(DIST).sort();
    expect(root).toEqual(["assets", "index.html", "notes.html", "overlay.html", "prompt.html", "snip.html"]);
  });

  it.each(SHELLS)("$file has the shell skeleton", ({ file, title, style }) => {
    const html = readFileSync(join(DIST, file), "utf8");
    const doc = new DOMParserLite(html);
    expect(html.startsWith("<!DOCTYPE html>")).toBe(true);
    expect(doc.one(/<html([^>]*)>/)).toMatch(/lang="ru"/);
    expect(doc.one(/<html([^>]*)>/)).toMatch(/class="dark"/);
    expect(html).toContain('<meta charset="UTF-8" />');
    expect(html).toContain('<meta name="viewport" content="width=device-width, initial-scale=1.0" />');
    expect(doc.one(/<title>([^<]*)<\/title>/)).toBe(title);

    const scripts = doc.all(/<script([^>]*)>/g);
    expect(scripts).toHaveLength(1);
    expect(scripts[0]).toMatch(/type="module"/);
    expect(scripts[0]).toMatch(/ crossorigin[ >]/);
    expect(scripts[0]).toMatch(/src="\/assets\/[^"]+\.js"/);
    expect(html).not.toMatch(/<script[^>]*>[^<\s]/); // no inline script body

    const preloads = doc.all(/<link rel="modulepreload"([^>]*)>/g);
    expect(preloads.length).toBeGreaterThan(0);
    for (const p of preloads) expect(p).toMatch(/crossorigin href="\/assets\/[^"]+\.js"/);
    const sheets = doc.all(/<link rel="stylesheet"([^>]*)>/g);
    expect(sheets).toHaveLength(1);
    expect(sheets[0]).toMatch(/crossorigin href="\/assets\/[^"]+\.css"/);

    for (const ref of [...html.matchAll(/(?:src|href)="(\/assets\/[^"]+)"/g)].map((m) => m[1])) {
      expect(readdirSync(join(DIST, "assets"))).toContain(ref.slice("/assets/".length));
    }

    const styles = doc.all(/<style([^>]*)>/g);
    if (style === "none") {
      expect(styles).toHaveLength(0);
    } else {
      expect(styles).toHaveLength(1);
      expect(styles[0]).toContain(`nonce="${STYLE_NONCE_PLACEHOLDER}"`);
      const css = doc.one(/<style[^>]*>([^<]*)<\/style>/)!;
      expect(css).toMatch(/margin:0/);
      expect(css).toMatch(/overflow:hidden/);
      if (style === "transparent") expect(css).toMatch(/background:[^;}]*!important/);
      else expect(css).not.toMatch(/background/);
    }
    const body = doc.one(/<body([^>]*)>\s*<div id="root"><\/div>\s*<\/body>/);
    expect(body).not.toBeNull();
    expect(body).toBe(style === "opaque" ? ' class="bg-background text-foreground"' : "");
  });
});

describe("shells under the production policy", () => {
  it.each(SHELLS)("$file renders in its window with no error or violation", async ({ file, label, testId, style }) => {
    const { page, problems } = await openPage(pages.browser, {
      ipc: { label, files: { "settings.json": { theme: "dark" } }, answers: { secondary_window_settings: { ...SECONDARY, theme: "dark" } } },
    });
    const query = file === "prompt.html" ? "?title=%D0%A1%D0%BE%D0%B1%D0%B5%D1%81&subtitle=Acme%2014%3A00&stage=s1" : "";
    await page.goto(`${pages.server.origin}/${file}${query}`);
    await page.getByTestId(testId).waitFor();
    if (label === "main") await page.locator("[data-ready=true]").waitFor();

    const served = pages.server.served.findLast((s) => s.path === `/${file}`)!;
    expect(served.csp).toContain("script-src 'self';");
    if (style !== "none") expect(served.csp).toMatch(/style-src 'self' 'unsafe-inline' 'nonce-\d+';/);

    const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    if (style === "transparent") expect(bg).toBe("rgba(0, 0, 0, 0)");
    else expect(bg).toBe("rgb(11, 11, 13)");
    expect(await page.evaluate(() => getComputedStyle(document.body).overflow)).toBe(style === "none" ? "visible" : "hidden");

    await page.screenshot({ path: join(SHOTS, `shell-${file.replace(".html", "")}.png`) });
    expect(await cspViolations(page)).toEqual([]);
    expect(problems.console).toEqual([]);
    await page.close();
  });

  it("a path without extension and an unknown path are answered with pages", async () => {
    const { page } = await openPage(pages.browser, { ipc: { label: "main" } });
    await page.goto(`${pages.server.origin}/overlay`);
    expect(await page.title()).toBe("Vantorel Overlay");
    await page.goto(`${pages.server.origin}/no/such/page`);
    expect(await page.title()).toBe("Vantorel");
    await page.close();
  });

  it("blocks inline scripts, string evaluation and network requests", async () => {
    const { page } = await openPage(pages.browser, { ipc: { label: "main" } });
    await page.goto(`${pages.server.origin}/index.html`);
    await page.getByTestId("page-main").waitFor();
    const outcome = await page.evaluate(async () => {
      const s = document.createElement("script");
      s.textContent = "window.__inlineRan = true";
      document.head.appendChild(s);
      // Code evaluated by the test driver itself is exempt from the policy; a timer callback
      // runs as the page's own task, where string evaluation must be refused.
      const evalRan = await new Promise<boolean>((resolve) =>
        setTimeout(() => {
          try {
            resolve(new Function("return true")() as boolean);
          } catch {
            resolve(false);
          }
        }),
      );
      let fetched = false;
      try {
        await fetch("/index.html");
        fetched = true;
      } catch {
        fetched = false;
      }
      return { inline: (window as unknown as { __inlineRan?: boolean }).__inlineRan ?? false, evalRan, fetched };
    });
    expect(outcome).toEqual({ inline: false, evalRan: false, fetched: false });
    const violations = await cspViolations(page);
    expect(violations.some((v) => v.startsWith("script-src"))).toBe(true);
    expect(violations.some((v) => v.startsWith("connect-src"))).toBe(true);
    await page.close();
  });
});

describe("the control panel's settings", () => {
  it("applies the stored appearance once the settings are loaded", async () => {
    const { page, problems } = await openPage(pages.browser, {
      ipc: { label: "main", files: { "settings.json": { theme: "light", accentColor: "#8b5cf6" } } },
    });
    await page.goto(`${pages.server.origin}/index.html`);
    await page.locator("[data-ready=true]").waitFor();
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe("light");
    expect(await page.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(false);
    expect(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--primary").trim())).toBe("#8b5cf6");
    expect(problems.console).toEqual([]);
    await page.close();
  });

  it("shows the failure and leaves the loading screen when the settings cannot be read", async () => {
    const { page } = await openPage(pages.browser, {
      ipc: { label: "main", answers: { "plugin:store|load": { __error: "settings.json: недопустимый JSON в строке 3" } } },
    });
    await page.goto(`${pages.server.origin}/index.html`);
    const alert = page.getByRole("alert");
    await alert.waitFor();
    expect(await alert.textContent()).toBe("Не удалось прочитать настройки: settings.json: недопустимый JSON в строке 3");
    expect(await page.getByText("Загрузка…").count()).toBe(0);
    await page.screenshot({ path: join(SHOTS, "main-settings-error.png") });
    await page.close();
  });

  it("runs as a preview outside the shell, with settings from local storage", async () => {
    const { page, problems } = await openPage(pages.browser, {
      ipc: null,
      localStorage: { "settings:theme": JSON.stringify("light") },
    });
    await page.goto(`${pages.server.origin}/index.html`);
    await page.locator("[data-ready=true]").waitFor();
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe("light");
    expect(await page.getByRole("alert").count()).toBe(0);
    await page.goto(`${pages.server.origin}/overlay.html`);
    await page.getByTestId("page-overlay").waitFor();
    expect(problems.console).toEqual([]);
    await page.close();
  });
});

const SECONDARY = { ...SECONDARY_WINDOWS, theme: "system" };

/** Just enough HTML picking for checking our own generated shells. */
class DOMParserLite {
  constructor(private readonly html: string) {}
  one(re: RegExp): string | null {
    return re.exec(this.html)?.[1] ?? null;
  }
  all(re: RegExp): string[] {
    return [...this.html.matchAll(re)].map((m) => m[1]);
  }
}
