# A probe, not a benchmark: what the X screen repaints and how often (see the source).
add_executable(screen_damage ${CMAKE_CURRENT_SOURCE_DIR}/screen_damage.cpp)
target_link_libraries(screen_damage PRIVATE PkgConfig::REC_X11)
