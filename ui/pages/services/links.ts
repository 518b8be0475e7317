/** Dialogs, links and the application version, through the framework's plugins. */
import { invoke, isInShell } from "../../bridge/ipc";

import { ZENRO_DOMAIN } from "../../assistant/provider";

const env: Record<string, string | undefined> =
  (import.meta as ImportMeta & { env?: Record<string, string | undefined> }).env ?? {};

/** The hosted backend's public folder that holds the update feeds and the installers. */
export const UPDATES_FOLDER_URL = `${(env.VITE_BACKEND_URL || "https://backend.invalid").replace(/\/+$/, "")}/storage/v1/object/public/updates/vantorel`;
export const INSTALLER_URL_ARM = `${UPDATES_FOLDER_URL}/Vantorel-aarch64.dmg`;
export const INSTALLER_URL_INTEL = `${UPDATES_FOLDER_URL}/Vantorel-x64.dmg`;
/** The default LLM provider's sign-up page with the referral parameter. */
export const PROVIDER_SIGNUP_URL = `https://${ZENRO_DOMAIN}/signup?ref=vantorel`;

export interface FileDialogFilter {
  name: string;
  extensions: string[];
}

export interface FileDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: FileDialogFilter[];
}

/** The system open dialog: a path, a list of paths, or null when cancelled. */
export function openFileDialog(options: FileDialogOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>("plugin:dialog|open", { options: Object.freeze({ ...options }) });
}

/** A folder from the system dialog; null when cancelled or outside the application. */
export async function pickFolder(): Promise<string | null> {
  if (!isInShell()) return null;
  const answer = await openFileDialog({ directory: true, title: "Папка для записей" });
  return typeof answer === "string" ? answer : null;
}

/** Opens a link with the system's handler (the default browser unless `handler` is given). */
export function openUrl(url: string, handler?: string): Promise<unknown> {
  return invoke("plugin:opener|open_url", handler === undefined ? { url } : { url, with: handler });
}

export function getAppVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}
