# Self-update in the framework: minisign signatures checked with libsodium,
# packages fetched with libcurl.
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(vantorel_framework PUBLIC PkgConfig::SODIUM PkgConfig::CURL)
