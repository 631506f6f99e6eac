# cmake -DNEWS=<NEWS.md> -DVERSION=<x.y.z> -DMAINTAINER=<"Name <address>"> -DOUTPUT=<file> -P changelog.cmake
# Writes NEWS.md as a Debian changelog: the package is its own upstream, so
# its changelog.gz is the project's history, in the format that dpkg and
# lintian read. Each "## VERSION (YYYY-MM-DD)" section becomes one entry, its
# paragraphs and "- " items the entry's lines. The newest entry may instead be
# "## VERSION (non ancora pubblicata)", not yet released: it is written all the
# same, so that a build of the work towards a release carries its notes. The newest entry, dated or
# not, must be VERSION, so that nothing ships with its notes missing; any
# other "## " heading stops the build rather than being passed over.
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
set(unreleased "^## ([0-9][^ ]*) \\(non ancora pubblicata\\)$")
foreach(line IN LISTS lines)
  if(line MATCHES "${heading}")
    if(NOT DEFINED later_${CMAKE_MATCH_2})
      set(later_${CMAKE_MATCH_2} 0)
    endif()
    math(EXPR later_${CMAKE_MATCH_2} "${later_${CMAKE_MATCH_2}} + 1")
  endif()
endforeach()
set(undatedAt "") # where the date of an entry not yet released goes
foreach(line IN LISTS lines)
  if(line MATCHES "${heading}" OR line MATCHES "${unreleased}")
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
      if(undatedAt STREQUAL "below")
        execute_process(COMMAND date -u +%s -d "${date}" OUTPUT_VARIABLE undatedAt
          OUTPUT_STRIP_TRAILING_WHITESPACE)
      endif()
    elseif(first)
      message(FATAL_ERROR "${NEWS}: only the newest entry can be not yet released, not ${line}")
    else()
      string(REGEX MATCH "${unreleased}" line "${line}")
      set(version ${CMAKE_MATCH_1})
      set(date "@UNDATED@")
      set(undatedAt "below")
    endif()
    string(APPEND result "${trailer}console-programmi (${version}) unstable; urgency=medium\n\n")
    if(date STREQUAL "@UNDATED@")
      string(APPEND result "  Non ancora pubblicata.\n")
    endif()
    set(trailer "\n -- ${MAINTAINER}  ${date}\n\n")
    set(entry ${version})
    if(NOT first)
      set(first ${version})
    endif()
  elseif(line MATCHES "^## ")
    message(FATAL_ERROR "${NEWS}: '${line}' is neither \"## VERSION (YYYY-MM-DD)\" nor "
      "\"## VERSION (non ancora pubblicata)\"")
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
# An entry not yet released has no date of its own, and a Debian changelog
# wants one newer than the entry below: it takes a minute after that one, and
# says in its first line that it is not yet released. Made from NEWS.md alone,
# so that a build from any commit, or none, writes the same bytes; without an
# entry below, SOURCE_DATE_EPOCH, else now.
if(undatedAt)
  if(undatedAt MATCHES "^[0-9]+$")
    math(EXPR epoch "${undatedAt} + 60")
  elseif("$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  else()
    string(TIMESTAMP epoch "%s" UTC)
  endif()
  execute_process(COMMAND date -u -R -d "@${epoch}" OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REPLACE "@UNDATED@" "${date}" result "${result}")
endif()
# One blank line after each heading and before each trailer, however many
# the notes have.
string(REGEX REPLACE "urgency=medium\n\n+" "urgency=medium\n\n" result "${result}")
string(REGEX REPLACE "\n\n+ -- " "\n\n -- " result "${result}")
string(REGEX REPLACE "\n\n+console-programmi \\(" "\n\nconsole-programmi (" result "${result}")
string(REGEX REPLACE "\n+$" "\n" result "${result}")
file(WRITE ${OUTPUT} "${result}")
