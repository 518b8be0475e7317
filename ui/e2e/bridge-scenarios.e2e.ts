import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { OUT_DIR, openPage } from "./browser";
import { servePages } from "./pages";
import { CASES, fakeAnswersOf, onDisk, type BridgeCase } from "./scenarios/cases";

// The same table runs in the real application: tests/desktop/bridge_real_test.cpp.
const DIST = join(OUT_DIR, "scenarios-dist");
const TABLE: readonly BridgeCase[] = CASES;

const pages = servePages({ root: DIST });

describe("bridge scenarios against the fake page object", () => {
  it("the built page carries exactly the table's scenarios, and the table beside it", async () => {
    expect(JSON.parse(readFileSync(join(DIST, "scenarios.json"), "utf8"))).toEqual(JSON.parse(JSON.stringify(CASES)));
    const { page } = await openPage(pages.browser, { ipc: { label: "main" } });
    await page.goto(`${pages.server.origin}/index.html`);
    await page.waitForFunction(() => window.__bridgeScenarios != null);
    const names = await page.evaluate(() => window.__bridgeScenarios!.names);
    expect(names.sort()).toEqual(TABLE.map((c) => c.name).sort());
    await page.close();
  });

  it.each(TABLE.map((c) => [c.name, c.window, c] as const))("%s (%s)", async (_name, label, c) => {
    const { page, problems } = await openPage(pages.browser, { ipc: { label, files: c.files ?? {}, answers: fakeAnswersOf(c) } });
    // Every window of the application loads the same page; the query only tells them apart here.
    await page.goto(`${pages.server.origin}/index.html?window=${label}`);
    await page.waitForFunction(() => window.__bridgeScenarios != null);
    const result = await page.evaluate((name) => window.__bridgeScenarios!.run(name), c.name);
    expect(result).toEqual(c.expect);

    const fake = await page.evaluate(() => ({ files: window.__fakeIpc!.files, calls: window.__fakeIpc!.calls }));
    for (const [file, content] of Object.entries(c.after?.files ?? {})) {
      expect(onDisk(file, fake.files[file]), file).toEqual(content);
    }
    for (const { message } of c.after?.log ?? []) {
      expect(fake.calls).toContainEqual({ cmd: "log_event", args: { message }, body: null, headers: null });
    }
    expect(problems.console).toEqual([]);
    await page.close();
  });
});
