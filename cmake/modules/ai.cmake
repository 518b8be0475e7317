# Online services: the HTTP client (libcurl), URL host names (libidn2) and the
# credential store (libsecret).
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_link_libraries(vantorel_framework PUBLIC PkgConfig::CURL PkgConfig::IDN2)
target_link_libraries(vantorel_core PUBLIC PkgConfig::SECRET)

# Key prefixes are build settings; the provider's addresses are set in the top CMakeLists.txt
# because the pages are built with them too.
set(VANTOREL_PROVIDER_KEY_PREFIX "prv_" CACHE STRING "Prefix of the LLM provider's API keys (four characters)")
set(VANTOREL_KABINET_TOKEN_PREFIX "cab_" CACHE STRING "Prefix of the cabinet's access tokens (four characters)")
target_compile_definitions(vantorel_core PUBLIC
  VANTOREL_PROVIDER_API_BASE="${VANTOREL_PROVIDER_API_BASE}"
  VANTOREL_PROVIDER_SITE_HOST="${VANTOREL_PROVIDER_SITE_HOST}"
  VANTOREL_PROVIDER_KEY_PREFIX="${VANTOREL_PROVIDER_KEY_PREFIX}"
  VANTOREL_KABINET_TOKEN_PREFIX="${VANTOREL_KABINET_TOKEN_PREFIX}")
