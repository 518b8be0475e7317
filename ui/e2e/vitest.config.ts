import { resolve } from "node:path";
import { defineConfig } from "vitest/config";

const ui = resolve(import.meta.dirname, "..");
process.env.VANTOREL_SUITE ??= "e2e";

export default defineConfig({
  root: ui,
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.ts"],
    testTimeout: 30_000,
    hookTimeout: 60_000,
    reporters: ["default", "./scripts/summary-reporter.ts"],
  },
});
