// Builds the pages when the sources are newer than dist/, builds the test-only kit gallery and
// bridge scenario page and the live-audio page, then runs the browser tests. Exits with the tests' status.
import { spawnSync } from "node:child_process";
import { existsSync, readdirSync, statSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const ui = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const SOURCES = ["bridge", "kit", "session", "audio", "kabinet", "assistant", "pages", "windows", "index.html", "overlay.html", "notes.html", "snip.html", "prompt.html", "vite.config.ts", "package-lock.json"];

function newest(path) {
  const s = statSync(path);
  if (!s.isDirectory()) return s.mtimeMs;
  return readdirSync(path).reduce((m, name) => Math.max(m, newest(join(path, name))), s.mtimeMs);
}

function run(cmd, args, env = {}) {
  const r = spawnSync(cmd, args, { cwd: ui, stdio: "inherit", env: { ...process.env, ...env } });
  if (r.status !== 0) process.exit(r.status ?? 1);
}

const built = join(ui, "dist/index.html");
const stale = !existsSync(built) || SOURCES.some((p) => existsSync(join(ui, p)) && newest(join(ui, p)) > statSync(built).mtimeMs);
if (stale) run("npm", ["run", "build"]);
run("node", ["scripts/permissions.mjs"]);
run("npx", ["vite", "build", "--config", "e2e/gallery/vite.config.ts"]);
run("npx", ["vite", "build", "--config", "kabinet/preview/vite.config.ts"]);
run("npx", ["vite", "build", "--config", "e2e/scenarios/vite.config.ts"]);
run("npx", ["vite", "build", "--config", "e2e/audio/vite.config.ts"]);
run("npx", ["vite", "build", "--config", "e2e/session-page/vite.config.ts"]);
run("npx", ["vitest", "run", "--config", "e2e/vitest.config.ts"], { VANTOREL_SUITE: "e2e" });
