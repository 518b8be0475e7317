# The question-to-hint benchmark drives the shipped application with the test fixtures and
# plays its questions into the test desktop's sound server itself.
find_package(GTest REQUIRED)
pkg_check_modules(PULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)
target_link_libraries(question_hint_bench PRIVATE GTest::gtest PkgConfig::PULSE_SIMPLE)
target_include_directories(question_hint_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
