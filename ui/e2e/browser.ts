/** Debian's Chromium driven by playwright-core, headless, with a profile of its own per run. */
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type BrowserContext, type Page } from "playwright-core";
import type { FakeIpcConfig } from "./fake-ipc";
import { loadPermissions } from "../test-support/permissions";

export const CHROMIUM = process.env.VANTOREL_CHROMIUM ?? "/usr/bin/chromium";
export const UI_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "..");
export const OUT_DIR = join(UI_ROOT, ".e2e-out");

const FLAGS = [
  "--no-sandbox",
  // The application's windows run audio without a user gesture (a session can start from a
  // hotkey); so does the browser the pages are tested in.
  "--autoplay-policy=no-user-gesture-required",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export interface Browser {
  context: BrowserContext;
  close(): Promise<void>;
}

export interface LaunchOptions {
  /** Further Chromium switches, e.g. the fake microphone's. */
  args?: string[];
}

/** Chromium's fake microphone (a periodic tone) without a permission prompt. */
export const FAKE_MICROPHONE = ["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream"];

export async function launchBrowser(options: LaunchOptions = {}): Promise<Browser> {
  const profile = mkdtempSync(join(tmpdir(), "vantorel-e2e-"));
  // A persistent context is how Playwright accepts a user-data-dir of our choosing.
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [...FLAGS, ...(options.args ?? [])],
    viewport: { width: 1140, height: 760 },
    locale: "ru-RU",
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

const FAKE_IPC_SOURCE = readFileSync(join(UI_ROOT, "e2e/fake-ipc.js"), "utf8");

export interface PageProblems {
  console: string[];
  csp: string[];
}

export interface OpenOptions {
  /** Install the fake page object with this config; omit for a plain-browser page. */
  ipc?: FakeIpcConfig | null;
  /** Local storage items set before any page script runs (after clearing). */
  localStorage?: Record<string, string>;
}

/**
 * A new page whose errors and policy violations are collected. The init script runs before any
 * page script on every navigation, as the native side's injected script does.
 */
export async function openPage(browser: Browser, options: OpenOptions = {}): Promise<{ page: Page; problems: PageProblems }> {
  const page = await browser.context.newPage();
  const problems: PageProblems = { console: [], csp: [] };
  page.on("console", (msg) => {
    if (msg.type() === "error") problems.console.push(msg.text());
  });
  page.on("pageerror", (err) => problems.console.push(String(err)));
  const ipcConfig = options.ipc === undefined || options.ipc === null ? null : { permissions: loadPermissions(), ...options.ipc };
  // Plain script text: init scripts must not rely on eval, which the page policy forbids.
  const prepare = `
    document.addEventListener("securitypolicyviolation", function (e) {
      (window.__csp = window.__csp || []).push(e.violatedDirective + " " + e.blockedURI);
    });
    try {
      localStorage.clear();
      var storage = ${JSON.stringify(options.localStorage ?? {})};
      Object.keys(storage).forEach(function (k) { localStorage.setItem(k, storage[k]); });
    } catch (e) {}
    ${ipcConfig ? `${FAKE_IPC_SOURCE}\n;globalThis.__installFakeVantorelIpc(${JSON.stringify(ipcConfig)});` : ""}
  `;
  await page.addInitScript({ content: prepare });
  return { page, problems };
}

export async function cspViolations(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as unknown as { __csp?: string[] }).__csp ?? []);
}
