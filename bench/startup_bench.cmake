# The start-up benchmark's yardstick: a bare web view in its own executable, linked with
# GTK and WebKitGTK only, so it loads none of the application's libraries.
add_executable(startup_bare_window ${CMAKE_CURRENT_SOURCE_DIR}/startup_bare_window.cpp)
target_link_libraries(startup_bare_window PRIVATE PkgConfig::GTK PkgConfig::WEBKIT)
target_compile_definitions(startup_bench PRIVATE BARE_WINDOW="$<TARGET_FILE:startup_bare_window>")
add_dependencies(startup_bench startup_bare_window)
