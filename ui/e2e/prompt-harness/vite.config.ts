import { resolve } from "node:path";
import { defineConfig } from "vite";

const here = import.meta.dirname;

/**
 * One self-contained script (no imports, no page) for the native page tests, which evaluate it
 * in a window of the real application. Built only for tests, never part of dist/.
 */
export default defineConfig({
  logLevel: "warn",
  build: {
    outDir: resolve(here, "../../.e2e-out/prompt-harness"),
    emptyOutDir: true,
    minify: false,
    lib: { entry: resolve(here, "entry.ts"), formats: ["iife"], name: "promptHarness", fileName: () => "harness.js" },
  },
});
