# The job-site window: the site's and its sign-in service's domains are build
# settings (set with the others at the top, the pages need the site's too),
# and the page agent is embedded as text.
target_compile_definitions(vantorel_core PUBLIC
  VANTOREL_SITE_HOST="${VANTOREL_SITE_HOST}"
  VANTOREL_SITE_ID_HOST="${VANTOREL_SITE_ID_HOST}")

add_custom_command(
  OUTPUT ${GEN_DIR}/hh_agent.cpp
  COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_SOURCE_DIR}/src/commands/hh/agent.js -DOUT=${GEN_DIR}/hh_agent.cpp
          -DNAME=vantorel_hh_agent -P ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/src/commands/hh/agent.js ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
  VERBATIM)
target_sources(vantorel_core PRIVATE ${GEN_DIR}/hh_agent.cpp)
