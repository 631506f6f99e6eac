# cmake -DPROGRAM=<example> -DINPUT=<stdin file> -DEXPECTED=<stdout file>
#       -DWHERE=<file:line> -P run_example.cmake
# Runs one example of the reference and compares what it prints, byte for
# byte, with the output that the reference shows for it.
execute_process(COMMAND ${PROGRAM}
  INPUT_FILE ${INPUT}
  OUTPUT_FILE ${PROGRAM}.out
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
set(problems "")
if(NOT status STREQUAL "0")
  string(APPEND problems "it ended with status '${status}', not 0\n")
endif()
if(NOT errors STREQUAL "")
  string(APPEND problems "it wrote to standard error:\n${errors}\n")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${PROGRAM}.out ${EXPECTED}
  RESULT_VARIABLE differs OUTPUT_QUIET ERROR_QUIET)
if(NOT differs EQUAL 0)
  # Shown as it stands: a message would fold its lines and blanks.
  execute_process(COMMAND diff -u --label "the stdout block" --label "what it printed" ${EXPECTED} ${PROGRAM}.out)
  string(APPEND problems "its standard output differs from the ```stdout block (diff above)\n")
endif()
if(problems)
  message(FATAL_ERROR "The example of ${WHERE}: ${problems}")
endif()
