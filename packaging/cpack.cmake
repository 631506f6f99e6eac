# Read by cpack before it makes a package (CPACK_PROJECT_CONFIG_FILE).

# Every date in the package is the time of the last commit, unless the caller
# gives SOURCE_DATE_EPOCH: two packages of one commit are then the same bytes,
# whenever they are made.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  find_program(CONSOLE_GIT git)
  if(CONSOLE_GIT)
    execute_process(COMMAND ${CONSOLE_GIT} -C ${CPACK_CONSOLE_SOURCE_DIR} log -1 --format=%ct
      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  else()
    message(WARNING "Not a git checkout and no SOURCE_DATE_EPOCH: the package takes today's date")
  endif()
endif()

if(NOT CPACK_PACKAGE_CONTACT MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
  message(FATAL_ERROR "The package needs a maintainer, \"Name <address>\" (now \"${CPACK_PACKAGE_CONTACT}\"): "
    "configure with -DCONSOLE_PACKAGE_MAINTAINER=\"Name <address>\", or set DEBFULLNAME and DEBEMAIL "
    "or git's user.name and user.email before the first configure")
endif()
