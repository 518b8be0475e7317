# Floating windows, global hotkeys and region screenshots: X11 (RandR, shared
# memory, XKB) and PNG encoding.
pkg_check_modules(WINDOWS_X11 REQUIRED IMPORTED_TARGET x11 xrandr xext)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
target_link_libraries(vantorel_core PUBLIC PkgConfig::WINDOWS_X11 PkgConfig::PNG)
# The window backend reads monitors and the pointer through XRandR and Xlib.
target_link_libraries(vantorel_framework PUBLIC PkgConfig::WINDOWS_X11)
