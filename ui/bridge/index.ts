export * from "./ipc";
export * from "./events";
export * from "./commands";
export * from "./types";
export * from "./localStore";
export { storePlugin, type StoreRid, type StoreLoadOptions } from "./store";
