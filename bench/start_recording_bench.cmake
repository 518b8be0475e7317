# The start-to-recording benchmark drives the shipped application with the test fixtures.
find_package(GTest REQUIRED)
target_link_libraries(start_recording_bench PRIVATE GTest::gtest)
target_include_directories(start_recording_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
