import { resolve } from "node:path";
import { defineConfig } from "vite";

const here = import.meta.dirname;

/** The live-audio test page: built only for tests, never part of dist/. */
export default defineConfig({
  root: here,
  base: "/",
  logLevel: "warn",
  build: {
    outDir: resolve(here, "../../.e2e-out/audio-dist"),
    emptyOutDir: true,
    modulePreload: { polyfill: false },
  },
});
