# Floating windows, global hotkeys and region screenshots: X11 (RandR, shared
# memory, XKB) and PNG encoding.
pkg_check_modules(WINDOWS_X11 REQUIRED IMPORTED_TARGET x11 xrandr xext)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
target_link_libraries(vantorel_core PUBLIC PkgConfig::WINDOWS_X11 PkgConfig::PNG)
# The window backend reads monitors and the pointer through XRandR and Xlib.
target_link_libraries(vantorel_framework PUBLIC PkgConfig::WINDOWS_X11)
# A test helper: a preloadable library that kills its process just before it
# renames a file into place (the desktop tests find it in the build folder).
# (The tests option is declared after this file is read, so only an explicit OFF skips it.)
if(NOT DEFINED VANTOREL_TESTS OR VANTOREL_TESTS)
  add_library(vantorel_kill_on_rename MODULE ${CMAKE_SOURCE_DIR}/tests/support/kill_on_rename.c)
  target_link_libraries(vantorel_kill_on_rename PRIVATE ${CMAKE_DL_LIBS})
  set_target_properties(vantorel_kill_on_rename PROPERTIES PREFIX "lib" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()
