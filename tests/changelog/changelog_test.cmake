# cmake -DCHANGELOG=<cmake/changelog.cmake> -DWORK=<folder> -P changelog_test.cmake
# The changelog check on small NEWS.md files made here, for a project at 2.1.0:
# a newest entry that is the project's version is written first, dated or not
# yet released; a newest entry of another version,
# dated or not, and a heading of no known form, are refused.
if(NOT CHANGELOG OR NOT WORK)
  message(FATAL_ERROR "usage: cmake -DCHANGELOG=<changelog.cmake> -DWORK=<folder> -P changelog_test.cmake")
endif()
cmake_policy(VERSION 3.25)
file(MAKE_DIRECTORY ${WORK})
set(older "## 2.0.0 (2020-02-03)\n\n- Prima versione.\n")

# Each case: name|newest heading|the refusal expected, empty for none.
set(cases
  "undated|## 2.1.0 (non ancora pubblicata)|"
  "dated|## 2.1.0 (2020-03-04)|"
  "stale-undated|## 2.0.1 (non ancora pubblicata)|the newest entry is '2.0.1', not the version 2.1.0"
  "stale-dated|## 2.0.1 (2020-03-04)|the newest entry is '2.0.1', not the version 2.1.0"
  "no-date|## 2.1.0|is neither")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 newest)
  list(LENGTH fields count)
  set(refusal "")
  if(count GREATER 2)
    list(GET fields 2 refusal)
  endif()
  file(WRITE ${WORK}/${name}.md "# Novità\n\n${newest}\n\n- Una novità.\n\n${older}")
  file(REMOVE ${WORK}/${name}.changelog)
  execute_process(COMMAND ${CMAKE_COMMAND} -DNEWS=${WORK}/${name}.md -DVERSION=2.1.0 "-DMAINTAINER=A B <a@b.c>"
    -DOUTPUT=${WORK}/${name}.changelog -P ${CHANGELOG}
    RESULT_VARIABLE status ERROR_VARIABLE errors OUTPUT_QUIET)
  if(refusal)
    # CMake folds a long message over several lines.
    string(REGEX REPLACE "[ \n]+" " " errors "${errors}")
    string(FIND "${errors}" "${refusal}" at)
    if(status EQUAL 0 OR at EQUAL -1 OR EXISTS ${WORK}/${name}.changelog)
      message(FATAL_ERROR "${name}: expected the refusal \"${refusal}\", got status ${status}:\n${errors}")
    endif()
    continue()
  endif()
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name}: refused (status ${status}):\n${errors}")
  endif()
  file(STRINGS ${WORK}/${name}.changelog lines REGEX "^(console-programmi| -- |  Non ancora)")
  # An entry not yet released says so, and comes a minute after the one below.
  set(expected "console-programmi (2.1.0) unstable\\; urgency=medium")
  if(name STREQUAL "undated")
    list(APPEND expected "  Non ancora pubblicata." " -- A B <a@b.c>  Mon, 03 Feb 2020 12:01:00 +0000")
  else()
    list(APPEND expected " -- A B <a@b.c>  Wed, 04 Mar 2020 12:00:00 +0000")
  endif()
  list(APPEND expected
    "console-programmi (2.0.0) unstable\\; urgency=medium" " -- A B <a@b.c>  Mon, 03 Feb 2020 12:00:00 +0000")
  if(NOT lines STREQUAL expected)
    message(FATAL_ERROR "${name}: the entries are\n${lines}\nnot\n${expected}")
  endif()
endforeach()
