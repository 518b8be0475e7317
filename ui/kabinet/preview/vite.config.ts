import { resolve } from "node:path";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

const ui = resolve(import.meta.dirname, "../..");

/** The panels in every state on one page: built only for the browser tests, never part of dist/. */
export default defineConfig({
  root: ui,
  base: "/",
  plugins: [react(), tailwindcss()],
  logLevel: "warn",
  build: {
    outDir: resolve(ui, ".e2e-out/kabinet-preview-dist"),
    emptyOutDir: true,
    rollupOptions: { input: { panels: resolve(ui, "kabinet/preview/panels.html") } },
  },
});
