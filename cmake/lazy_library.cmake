# Libraries loaded on first use (src/util/lazy_library.h): the application
# links entry points generated from cmake/lazy/<name>.txt instead of the
# libraries, so they stay out of start-up. Targets that call more of such a
# library than the list (tests, benchmarks) link the library itself as well.

# The SONAME of a shared library file, read at configure time.
function(vantorel_soname out lib)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${lib} OUTPUT_VARIABLE _dump RESULT_VARIABLE _rc ERROR_QUIET)
  string(REGEX MATCH "SONAME +([^\n ]+)" _m "${_dump}")
  if(NOT _rc EQUAL 0 OR NOT _m)
    message(FATAL_ERROR "cannot read the SONAME of ${lib}")
  endif()
  set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

# vantorel_lazy_library(<name> <getter> <soname>...): entry points for the
# functions in cmake/lazy/<name>.txt, compiled into vantorel_core.
function(vantorel_lazy_library name getter)
  set(_symbols ${CMAKE_SOURCE_DIR}/cmake/lazy/${name}.txt)
  set(_out ${GEN_DIR}/lazy_${name}.cpp)
  set(_args)
  foreach(_so ${ARGN})
    list(APPEND _args --soname ${_so})
  endforeach()
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${PYTHON3} ${CMAKE_SOURCE_DIR}/tools/gen_lazy_stubs.py --name ${name} --getter ${getter} ${_args}
            --symbols ${_symbols} --out ${_out}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen_lazy_stubs.py ${_symbols}
    COMMENT "Generating the entry points of ${name}"
    VERBATIM)
  target_sources(vantorel_core PRIVATE ${_out})
endfunction()
