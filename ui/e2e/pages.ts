/**
 * What the browser test files share: the screenshots folder, a static server over the built pages
 * and the browser, started before a file's tests and closed after them; the answers the fake
 * native side gives on Linux; and the checks that end a page's test.
 */
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, expect } from "vitest";
import type { PlatformInfo } from "../bridge/types";
import { OUT_DIR, UI_ROOT, cspViolations, launchBrowser, type Browser, type LaunchOptions } from "./browser";
import { startServer, type StaticServer } from "./server";

export const SHOTS = join(OUT_DIR, "screenshots");

/** `platform_info` as the application answers it on Linux. */
export const LINUX_PLATFORM: PlatformInfo = {
  os: "linux",
  nativeRecording: true,
  virtualCursor: false,
  translated: false,
  webviewSystemAudio: false,
  sttProvider: "cpu",
  permissions: [],
};

/** `secondary_window_settings` for the overlay and notes windows: dark, the overlay at 60 %. */
export const SECONDARY_WINDOWS = {
  theme: "dark",
  accentColor: "#14b8a6",
  overlayOpacity: 0.6,
  notesOpacity: 1,
  notesFontSize: 14,
  notesBackground: "theme",
  pinnedNoteId: "",
  contentProtection: true,
  opaqueWindow: false,
};

export interface ServeOptions {
  /** The folder served; the built pages by default. */
  root?: string;
  /** The page served for a path that names no file. */
  fallback?: string;
  browser?: LaunchOptions;
}

export interface ServedPages {
  readonly browser: Browser;
  readonly server: StaticServer;
}

/** Registers the file's set-up and tear-down; the browser and the server are there once its tests run. */
export function servePages(options: ServeOptions = {}): ServedPages {
  let browser: Browser | undefined;
  let server: StaticServer | undefined;
  beforeAll(async () => {
    mkdirSync(SHOTS, { recursive: true });
    server = await startServer(options.root ?? join(UI_ROOT, "dist"), options.fallback);
    browser = await launchBrowser(options.browser);
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });
  return {
    get browser() {
      if (!browser) throw new Error("the browser is not started yet");
      return browser;
    },
    get server() {
      if (!server) throw new Error("the server is not started yet");
      return server;
    },
  };
}

/** A page's test ends with no policy violation and no console error, and closes the page. */
export async function finish(page: Page, problems: { console: string[] }) {
  expect(await cspViolations(page)).toEqual([]);
  expect(problems.console).toEqual([]);
  await page.close();
}

/**
 * The elements of `elements` that stick out of their box sideways; what lies inside `clipping`
 * (boxes that cut or scroll their content on purpose) does not count.
 */
export function overflowing(page: Page, elements: string, clipping = ".truncate, .overflow-y-auto"): Promise<string[]> {
  return page.evaluate(
    ([elements, clipping]) =>
      [...document.querySelectorAll(elements)]
        .filter((el) => {
          const style = getComputedStyle(el);
          if (style.overflowX !== "visible" || el.closest(clipping)) return false;
          return el.scrollWidth > el.clientWidth + 1 && el.clientWidth > 0;
        })
        .map((el) => `${el.tagName}.${(el as HTMLElement).className}`.slice(0, 120)),
    [elements, clipping] as const,
  );
}
