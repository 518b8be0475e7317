# Archive unpacking shared by the framework and the command modules (libarchive).
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
target_link_libraries(vantorel_framework PUBLIC PkgConfig::LIBARCHIVE)
