import { resolve } from "node:path";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

const ui = resolve(import.meta.dirname, "../..");

/** The control panel on a scripted session: built only for the browser tests, never part of dist/. */
export default defineConfig({
  root: ui,
  base: "/",
  plugins: [react(), tailwindcss()],
  logLevel: "warn",
  build: {
    outDir: resolve(ui, ".e2e-out/session-page-dist"),
    emptyOutDir: true,
    rollupOptions: { input: { index: resolve(ui, "e2e/session-page/index.html") } },
  },
});
