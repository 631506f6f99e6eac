# cmake -DNEWS=<NEWS.md> -DVERSION=<x.y.z> -DMAINTAINER=<"Name <address>"> -DOUTPUT=<file> -P changelog.cmake
# Writes NEWS.md as a Debian changelog: the package is its own upstream, so
# its changelog.gz is the project's history, in the format that dpkg and
# lintian read. Each "## VERSION (YYYY-MM-DD)" section becomes one entry, its
# paragraphs and "- " items the entry's lines. The newest entry must be
# VERSION, so that a release never ships with its notes missing.
if(NOT NEWS OR NOT VERSION OR NOT OUTPUT)
  message(FATAL_ERROR "usage: cmake -DNEWS=<NEWS.md> -DVERSION=<x.y.z> -DMAINTAINER=<m> -DOUTPUT=<file> -P changelog.cmake")
endif()

# Only a package needs a maintainer (cpack refuses one without); an install
# without one still gets its changelog.
if(NOT MAINTAINER)
  set(MAINTAINER "the console-programmi authors")
endif()

file(STRINGS ${NEWS} lines ENCODING UTF-8)
set(result "")
set(entry "")   # the version of the entry being written
set(trailer "")
set(first "")
# Each entry must be newer than the one below it, also when two versions came
# out on one day: the first of a day is at midday, and each later one of the
# same day a minute after the one before, so that an entry's time never
# changes when a newer one is added.
set(heading "^## ([0-9][^ ]*) \\(([0-9]+-[0-9]+-[0-9]+)\\)$")
foreach(line IN LISTS lines)
  if(line MATCHES "${heading}")
    if(NOT DEFINED later_${CMAKE_MATCH_2})
      set(later_${CMAKE_MATCH_2} 0)
    endif()
    math(EXPR later_${CMAKE_MATCH_2} "${later_${CMAKE_MATCH_2}} + 1")
  endif()
endforeach()
foreach(line IN LISTS lines)
  if(line MATCHES "${heading}")
    set(version ${CMAKE_MATCH_1})
    set(day ${CMAKE_MATCH_2})
    math(EXPR later_${day} "${later_${day}} - 1")
    # The date as dpkg wants it, with its day of the week; around midday UTC,
    # so that no time zone moves it to another day.
    execute_process(COMMAND date -u -R -d "${day} 12:00 UTC ${later_${day}} minutes"
      OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${NEWS}: cannot read the date of ${line}")
    endif()
    string(APPEND result "${trailer}console-programmi (${version}) unstable; urgency=medium\n\n")
    set(trailer "\n -- ${MAINTAINER}  ${date}\n\n")
    set(entry ${version})
    if(NOT first)
      set(first ${version})
    endif()
  elseif(line MATCHES "^#")
    continue() # the title, or a heading of a lower level
  elseif(NOT entry)
    continue() # text before the first entry
  elseif(line MATCHES "^- (.*)$")
    string(APPEND result "  * ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^ +(.*)$")
    string(APPEND result "    ${CMAKE_MATCH_1}\n")
  elseif(line STREQUAL "")
    string(APPEND result "\n")
  else()
    string(APPEND result "  ${line}\n")
  endif()
endforeach()
if(NOT first STREQUAL VERSION)
  message(FATAL_ERROR "${NEWS}: the newest entry is '${first}', not the version ${VERSION}")
endif()
string(APPEND result "${trailer}")
# One blank line after each heading and before each trailer, however many
# the notes have.
string(REGEX REPLACE "urgency=medium\n\n+" "urgency=medium\n\n" result "${result}")
string(REGEX REPLACE "\n\n+ -- " "\n\n -- " result "${result}")
string(REGEX REPLACE "\n\n+console-programmi \\(" "\n\nconsole-programmi (" result "${result}")
string(REGEX REPLACE "\n+$" "\n" result "${result}")
file(WRITE ${OUTPUT} "${result}")
