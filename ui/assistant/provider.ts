/**
 * Addresses of the default LLM provider. They are build settings: the native provider client
 * uses the same default when `zenroBaseUrl` is missing.
 */
export const ZENRO_DEFAULT_BASE_URL = "https://zenro.ai/api/v1";
/** Where the provider's API used to live; stored settings pointing there are moved to the default. */
export const ZENRO_FORMER_BASE_URL = "https://api.zenro.ai/api/v1";
export const ZENRO_DOMAIN = "zenro.ai";
