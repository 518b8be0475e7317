# The phrase-to-line latency benchmark runs the live-audio test page in the real application.
if(TARGET vantorel_audio_lab_assets)
  find_package(GTest REQUIRED)
  target_link_libraries(audio_latency_bench PRIVATE vantorel_audio_lab_assets GTest::gtest)
  target_include_directories(audio_latency_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/unit ${CMAKE_SOURCE_DIR}/tests/desktop)
endif()
