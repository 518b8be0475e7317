# Local speech: model downloads (libcurl), archive unpacking (libarchive) and
# the speech library (sherpa-onnx's C API, from the npm package in deps/sherpa).
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)

set(VANTOREL_SPEECH_RELEASES_URL "https://releases.invalid" CACHE STRING
    "Scheme and host serving the speech toolkit's release files (speech and speaker models)")
set(VANTOREL_MODEL_HUB_URL "https://hub.invalid" CACHE STRING
    "Scheme and host of the public model hub (question-detector files)")
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/commands/download.cpp APPEND PROPERTY COMPILE_DEFINITIONS
             VANTOREL_SPEECH_RELEASES_URL="${VANTOREL_SPEECH_RELEASES_URL}"
             VANTOREL_MODEL_HUB_URL="${VANTOREL_MODEL_HUB_URL}")

set(SHERPA_DIR ${CMAKE_SOURCE_DIR}/deps/sherpa/node_modules/sherpa-onnx-linux-x64 CACHE PATH
    "Folder holding libsherpa-onnx-c-api.so and libonnxruntime.so")
find_library(SHERPA_C_API sherpa-onnx-c-api PATHS ${SHERPA_DIR} NO_DEFAULT_PATH REQUIRED)
add_library(sherpa_c_api SHARED IMPORTED)
set_target_properties(sherpa_c_api PROPERTIES IMPORTED_LOCATION ${SHERPA_C_API})

target_link_libraries(vantorel_core PUBLIC PkgConfig::CURL PkgConfig::LIBARCHIVE)
# The speech library (and ONNX Runtime below it) loads when a local model is
# first used (cmake/lazy/speech.txt); the run path finds it.
vantorel_soname(_speech_soname ${SHERPA_C_API})
vantorel_lazy_library(speech speech_library ${_speech_soname})
# The library and its ONNX Runtime are found beside it at run time.
target_link_options(vantorel_core INTERFACE "LINKER:-rpath,${SHERPA_DIR}" "LINKER:-rpath-link,${SHERPA_DIR}")

# The helper that tries a model in a process of its own before the app loads it.
add_executable(vantorel-model-probe ${CMAKE_SOURCE_DIR}/tools/model_probe/main.cpp)
target_include_directories(vantorel-model-probe PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vantorel-model-probe PRIVATE sherpa_c_api)
target_link_options(vantorel-model-probe PRIVATE "LINKER:-rpath,${SHERPA_DIR}")
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/platform/model_probe.cpp APPEND PROPERTY COMPILE_DEFINITIONS
             VANTOREL_MODEL_PROBE="$<TARGET_FILE:vantorel-model-probe>")
add_dependencies(vantorel_core vantorel-model-probe)
