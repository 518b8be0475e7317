export * from "./updates";
export * from "./links";
export * from "./models";
export * from "./ModelCards";
