# The target `esempi` runs each built program on the shipped examples, shows
# each run introduced by the command line it stands for, and fails when one
# does not print its .atteso file or ends with another status.
set(ESEMPI_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/esempi.sh)
add_custom_target(esempi
  COMMAND bash ${ESEMPI_SCRIPT} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
  DEPENDS ${CONSOLE_BUILT_PROGRAMS}
  USES_TERMINAL
  VERBATIM)
