# The account cabinet's built-in address is a build setting.
set(VANTOREL_KABINET_BASE "https://kabinet.invalid" CACHE STRING "Account cabinet's built-in https origin")
target_compile_definitions(vantorel_core PUBLIC VANTOREL_KABINET_BASE="${VANTOREL_KABINET_BASE}")
