import { existsSync, readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export type PermissionTable = { windows: Record<string, string[]>; knownCommands?: string[] };

const uiRoot = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const GENERATED = resolve(uiRoot, ".generated/permissions.json");
const FIXTURE = resolve(uiRoot, "e2e/fixtures/permissions.json");

/** The generated per-window permission table when it exists, else the checked-in fixture. */
export function loadPermissions(): PermissionTable {
  const path = existsSync(GENERATED) ? GENERATED : FIXTURE;
  return JSON.parse(readFileSync(path, "utf8")) as PermissionTable;
}
