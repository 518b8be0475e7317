# The whole-application load benchmark drives the shipped application with the test fixtures.
find_package(GTest REQUIRED)
target_link_libraries(session_load_bench PRIVATE GTest::gtest)
target_include_directories(session_load_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
