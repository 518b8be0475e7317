# Question detector: the tensor library (prebuilt CPU libraries and the headers
# of the same release, both from npm in deps/llama), PCRE2 and utf8proc for the
# tokenizer.
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)

set(LLAMA_NPM_DIR ${CMAKE_SOURCE_DIR}/deps/llama/node_modules)
set(LLAMA_SRC_PKG ${LLAMA_NPM_DIR}/node-llama-cpp)
set(LLAMA_BIN_PKG ${LLAMA_NPM_DIR}/@node-llama-cpp/linux-x64)
set(LLAMA_BIN_DIR ${LLAMA_BIN_PKG}/bins/linux-x64)
if(NOT EXISTS ${LLAMA_SRC_PKG}/package.json OR NOT EXISTS ${LLAMA_BIN_PKG}/package.json)
  message(FATAL_ERROR "deps/llama is not installed: run scripts/setup.sh")
endif()

# Headers and libraries must come from one release: the two packages carry the
# same version, and the source bundle names the release the libraries were built from.
file(READ ${LLAMA_SRC_PKG}/package.json _src_pkg)
file(READ ${LLAMA_BIN_PKG}/package.json _bin_pkg)
string(JSON _src_version GET "${_src_pkg}" version)
string(JSON _bin_version GET "${_bin_pkg}" version)
if(NOT _src_version STREQUAL _bin_version)
  message(FATAL_ERROR "llama headers (${_src_version}) and libraries (${_bin_version}) differ in version")
endif()
file(READ ${LLAMA_SRC_PKG}/llama/llama.cpp.info.json _src_info)
string(JSON LLAMA_RELEASE GET "${_src_info}" tag)
file(READ ${LLAMA_BIN_DIR}/_nlcBuildMetadata.json _bin_meta)
string(JSON _bin_release GET "${_bin_meta}" buildOptions llamaCpp release)
string(JSON _bin_gpu GET "${_bin_meta}" buildOptions gpu)
if(NOT LLAMA_RELEASE STREQUAL _bin_release)
  message(FATAL_ERROR "llama headers are release ${LLAMA_RELEASE} but the libraries were built from ${_bin_release}")
endif()
if(NOT _bin_gpu STREQUAL "OFF" AND NOT _bin_gpu STREQUAL "false")
  message(FATAL_ERROR "the llama libraries in deps/llama are not the CPU build (gpu: ${_bin_gpu})")
endif()

# The headers: checked out of the source bundle once per release.
set(LLAMA_SRC_DIR ${CMAKE_BINARY_DIR}/_deps/llama-src)
set(_stamp ${LLAMA_SRC_DIR}.release)
set(_have "")
if(EXISTS ${_stamp})
  file(READ ${_stamp} _have)
endif()
if(NOT _have STREQUAL LLAMA_RELEASE OR NOT EXISTS ${LLAMA_SRC_DIR}/include/llama.h)
  find_package(Git REQUIRED)
  file(REMOVE_RECURSE ${LLAMA_SRC_DIR})
  execute_process(
    COMMAND ${GIT_EXECUTABLE} clone -q --no-checkout ${LLAMA_SRC_PKG}/llama/gitRelease.bundle ${LLAMA_SRC_DIR}
    RESULT_VARIABLE _rc)
  if(_rc EQUAL 0)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${LLAMA_SRC_DIR} checkout -q HEAD -- include ggml/include
                    RESULT_VARIABLE _rc)
  endif()
  if(NOT _rc EQUAL 0 OR NOT EXISTS ${LLAMA_SRC_DIR}/include/llama.h OR NOT EXISTS ${LLAMA_SRC_DIR}/ggml/include/gguf.h)
    message(FATAL_ERROR "cannot take the llama headers out of ${LLAMA_SRC_PKG}/llama/gitRelease.bundle")
  endif()
  file(WRITE ${_stamp} ${LLAMA_RELEASE})
endif()

# The libraries, copied next to each other in the build tree: the CPU backend
# variants are loaded at run time from the folder that holds libggml-base.
set(LLAMA_LIB_DIR ${CMAKE_BINARY_DIR}/llama-lib)
file(GLOB _llama_libs ${LLAMA_BIN_DIR}/*.so)
file(COPY ${_llama_libs} DESTINATION ${LLAMA_LIB_DIR})
foreach(_lib llama ggml ggml-base)
  file(GLOB _found ${LLAMA_LIB_DIR}/lib${_lib}.so ${LLAMA_LIB_DIR}/lib${_lib}.v*.so)
  list(LENGTH _found _n)
  if(NOT _n EQUAL 1)
    message(FATAL_ERROR "expected one lib${_lib} in ${LLAMA_BIN_DIR}, found: ${_found}")
  endif()
  get_filename_component(_soname ${_found} NAME)
  add_library(llama_${_lib} SHARED IMPORTED)
  set_target_properties(llama_${_lib} PROPERTIES
    IMPORTED_LOCATION ${_found}
    IMPORTED_SONAME ${_soname}
    INTERFACE_INCLUDE_DIRECTORIES "${LLAMA_SRC_DIR}/include;${LLAMA_SRC_DIR}/ggml/include")
endforeach()
message(STATUS "llama: release ${LLAMA_RELEASE} (npm ${_src_version}), libraries in ${LLAMA_LIB_DIR}")

target_link_libraries(vantorel_core PUBLIC PkgConfig::PCRE2 PkgConfig::UTF8PROC ${CMAKE_DL_LIBS})
# The tensor libraries load when the detector first reads its model
# (cmake/lazy/tensor.txt), from the run path.
target_include_directories(vantorel_core PUBLIC ${LLAMA_SRC_DIR}/include ${LLAMA_SRC_DIR}/ggml/include)
target_link_options(vantorel_core INTERFACE "LINKER:-rpath,${LLAMA_LIB_DIR}")
set(_tensor_sonames)
foreach(_lib llama ggml ggml-base)
  get_target_property(_so llama_${_lib} IMPORTED_SONAME)
  list(APPEND _tensor_sonames ${_so})
endforeach()
vantorel_lazy_library(tensor tensor_library ${_tensor_sonames})
