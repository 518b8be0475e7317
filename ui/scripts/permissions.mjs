// Produces .generated/permissions.json from the application configuration when the
// generator is present; the tests fall back to e2e/fixtures/permissions.json otherwise.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const ui = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const tool = resolve(ui, "../tools/gen_context.py");
if (existsSync(tool)) {
  const python = existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  execFileSync(python, [tool, "--permissions-json", ".generated/permissions.json"], { cwd: ui, stdio: "inherit" });
}
