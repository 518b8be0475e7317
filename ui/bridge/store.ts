/**
 * The key-value store plugin, as the pages call it. The native side implements exactly these
 * argument and result shapes (a store is a JSON object file in the application data folder,
 * addressed by a resource id after loading):
 *
 *   "plugin:store|load"      {path, options?: {autoSave?: boolean, defaults?: object}} → rid (number)
 *   "plugin:store|get_store" {path}                → rid (number) or null when not loaded
 *   "plugin:store|get"       {rid, key}            → [value, exists]   (value null when absent)
 *   "plugin:store|set"       {rid, key, value}     → null
 *   "plugin:store|has"       {rid, key}            → boolean
 *   "plugin:store|delete"    {rid, key}            → boolean (whether the key existed)
 *   "plugin:store|keys"      {rid}                 → string[]
 *   "plugin:store|values"    {rid}                 → value[]
 *   "plugin:store|entries"   {rid}                 → [key, value][]
 *   "plugin:store|length"    {rid}                 → number
 *   "plugin:store|clear"     {rid}                 → null   (removes every key)
 *   "plugin:store|reset"     {rid}                 → null   (back to the load's defaults)
 *   "plugin:store|reload"    {rid}                 → null   (re-reads the file)
 *   "plugin:store|save"      {rid}                 → null   (writes the file now)
 *
 * Failures reject with the plain error string, as every command does.
 */
import { invoke } from "./ipc";

export type StoreRid = number;

export interface StoreLoadOptions {
  autoSave?: boolean;
  defaults?: Record<string, unknown>;
}

export const storePlugin = {
  load: (path: string, options?: StoreLoadOptions) =>
    invoke<StoreRid>("plugin:store|load", options ? { path, options } : { path }),
  getStore: (path: string) => invoke<StoreRid | null>("plugin:store|get_store", { path }),
  get: <T = unknown>(rid: StoreRid, key: string) => invoke<[T | null, boolean]>("plugin:store|get", { rid, key }),
  set: (rid: StoreRid, key: string, value: unknown) => invoke<null>("plugin:store|set", { rid, key, value }),
  has: (rid: StoreRid, key: string) => invoke<boolean>("plugin:store|has", { rid, key }),
  delete: (rid: StoreRid, key: string) => invoke<boolean>("plugin:store|delete", { rid, key }),
  keys: (rid: StoreRid) => invoke<string[]>("plugin:store|keys", { rid }),
  values: (rid: StoreRid) => invoke<unknown[]>("plugin:store|values", { rid }),
  entries: (rid: StoreRid) => invoke<[string, unknown][]>("plugin:store|entries", { rid }),
  length: (rid: StoreRid) => invoke<number>("plugin:store|length", { rid }),
  clear: (rid: StoreRid) => invoke<null>("plugin:store|clear", { rid }),
  reset: (rid: StoreRid) => invoke<null>("plugin:store|reset", { rid }),
  reload: (rid: StoreRid) => invoke<null>("plugin:store|reload", { rid }),
  save: (rid: StoreRid) => invoke<null>("plugin:store|save", { rid }),
};
