/**
 * Addresses of the default LLM provider. They are build settings: the native provider client
 * uses the same default when `zenroBaseUrl` is missing.
 */
const buildEnv: Record<string, string | undefined> =
  (import.meta as ImportMeta & { env?: Record<string, string | undefined> }).env ?? {};

export const ZENRO_DEFAULT_BASE_URL = buildEnv.VITE_PROVIDER_API_BASE || "https://provider.invalid/api/v1";
/** Where the provider's API used to live; stored settings pointing there are moved to the default. */
export const ZENRO_FORMER_BASE_URL =
  buildEnv.VITE_PROVIDER_FORMER_API_BASE || "https://api.provider.invalid/api/v1";
export const ZENRO_DOMAIN = buildEnv.VITE_PROVIDER_SITE_HOST || "provider.invalid";
