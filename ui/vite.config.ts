import { resolve } from "node:path";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

const root = import.meta.dirname;

// The five window shells sit at the root of dist/ and are served from the
// custom scheme's origin root, so every asset is addressed as "/assets/…".
export const SHELLS = ["index", "overlay", "notes", "snip", "prompt"] as const;

export default defineConfig({
  root,
  base: "/",
  plugins: [react(), tailwindcss()],
  build: {
    outDir: resolve(root, "dist"),
    emptyOutDir: true,
    assetsDir: "assets",
    // One stylesheet for every page: the kit's theme and utilities are shared.
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: Object.fromEntries(SHELLS.map((name) => [name, resolve(root, `${name}.html`)])),
      // Code shared by several windows or pages in one chunk: a page's first frame then waits
      // for a few requests, not dozens of small ones.
      output: { codeSplitting: { groups: [{ name: "shared", minShareCount: 2 }] } },
    },
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: "jsdom",
    setupFiles: ["./test-support/setup.ts"],
    testTimeout: 30_000,
    include: ["{bridge,kit,audio,assistant,session,kabinet,pages,windows}/**/*.test.{ts,tsx}"],
    reporters: ["default", "./scripts/summary-reporter.ts"],
  },
});
