import { resolve } from "node:path";
import { defineConfig } from "vitest/config";

const ui = resolve(import.meta.dirname, "..");
process.env.VANTOREL_SUITE ??= "e2e";

export default defineConfig({
  root: ui,
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.ts"],
    // Only a hang's bound: every step waits for what it needs, and on a loaded machine a page with
    // many states to draw takes several times its usual 8 s.
    testTimeout: 120_000,
    hookTimeout: 120_000,
    reporters: ["default", "./scripts/summary-reporter.ts"],
  },
});
