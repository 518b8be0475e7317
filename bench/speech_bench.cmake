# The speech benchmark reuses the tests' loopback server and generated fixtures.
find_package(GTest REQUIRED)
target_link_libraries(speech_bench PRIVATE GTest::gtest)
target_include_directories(speech_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
