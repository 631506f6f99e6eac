# cmake -DGROFF=<groff> | -DMANDOC=<mandoc> -DPAGE=<page.1> -P manpage.cmake
# Renders one manual page with every warning on and fails on any message at
# all: groff on the terminal device and on its default one, or mandoc's lint.
if(NOT PAGE OR NOT (GROFF OR MANDOC))
  message(FATAL_ERROR "usage: cmake -DGROFF=<groff>|-DMANDOC=<mandoc> -DPAGE=<page.1> -P manpage.cmake")
endif()
if(GROFF)
  set(commands "${GROFF}|-man|-ww|-z|-Tutf8|${PAGE}" "${GROFF}|-man|-ww|-z|-Tps|${PAGE}")
else()
  set(commands "${MANDOC}|-T|lint|-W|warning|${PAGE}")
endif()
# One command per element, its arguments joined by "|".
foreach(command IN LISTS commands)
  string(REPLACE "|" ";" command "${command}")
  execute_process(COMMAND ${command}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors)
  if(NOT status EQUAL 0 OR NOT "${output}${errors}" STREQUAL "")
    message(FATAL_ERROR "${command} (status ${status}):\n${output}${errors}")
  endif()
endforeach()
