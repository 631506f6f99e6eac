# The target `esempi` runs each built program on the shipped examples and shows
# what it prints, each run introduced by the command line it stands for.
set(ESEMPI_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/esempi.sh)
add_custom_target(esempi
  COMMAND bash ${ESEMPI_SCRIPT} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
  WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}
  DEPENDS ${CONSOLE_BUILT_PROGRAMS}
  USES_TERMINAL
  VERBATIM)
