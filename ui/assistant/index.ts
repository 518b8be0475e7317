export * from "./models";
export * from "./settings";
export * from "./provider";
export { useSettings, SETTINGS_LOAD_ERROR_LEAD, type SettingsState } from "./useSettings";
export * from "./promptContext";
export * from "./hints";
export * from "./answers";
