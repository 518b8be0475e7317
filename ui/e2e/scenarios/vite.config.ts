import { resolve } from "node:path";
import { defineConfig } from "vite";
import { CASES } from "./cases.ts";

const here = import.meta.dirname;

/**
 * The bridge scenario page: built only for tests, never part of dist/. The table of cases goes
 * beside it as scenarios.json for the native test, which embeds the whole folder as the
 * application's pages (every window falls back to index.html).
 */
export default defineConfig({
  root: here,
  base: "/",
  logLevel: "warn",
  build: {
    outDir: resolve(here, "../../.e2e-out/scenarios-dist"),
    emptyOutDir: true,
    modulePreload: { polyfill: false },
  },
  plugins: [
    {
      name: "scenario-table",
      generateBundle() {
        this.emitFile({ type: "asset", fileName: "scenarios.json", source: JSON.stringify(CASES, null, 2) });
      },
    },
  ],
});
