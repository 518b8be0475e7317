# Bug reports: report ids are random UUIDs from libuuid.
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
target_link_libraries(vantorel_core PUBLIC PkgConfig::UUID)
