import { resolve } from "node:path";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

const ui = resolve(import.meta.dirname, "../..");

/** The kit gallery: built only for the browser tests, never part of dist/. */
export default defineConfig({
  root: ui,
  base: "/",
  plugins: [react(), tailwindcss()],
  logLevel: "warn",
  build: {
    outDir: resolve(ui, ".e2e-out/gallery-dist"),
    emptyOutDir: true,
    rollupOptions: { input: { gallery: resolve(ui, "e2e/gallery/gallery.html") } },
  },
});
