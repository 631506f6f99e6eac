# Installation (CONSOLE_INSTALL) and the Debian package (CONSOLE_PACKAGE): the
# programs built into bin/, their manual pages into man1, the README, the
# library's reference and the examples into the doc folder, and the console
# library with its headers as a CMake package and a pkg-config module, so that
# another program can do find_package(console) and link console::console, or
# build with the flags of pkg-config.

# The folders are this project's choice only in a build of its own; a project
# that installs console as its part keeps its own.
if(PROJECT_IS_TOP_LEVEL)
  # The doc folder carries the package's name, where Debian users look for it.
  set(CMAKE_INSTALL_DOCDIR share/doc/console-programmi CACHE PATH
    "Documentation folder (DATAROOTDIR/doc/console-programmi)")
  # Where the system has a multiarch folder (lib/x86_64-linux-gnu on Debian),
  # the library goes there for every prefix: the package needs it under /usr,
  # and /usr/local and the others are searched there too (ld, find_package,
  # pkg-config).
  if(NOT DEFINED CMAKE_INSTALL_LIBDIR AND CMAKE_LIBRARY_ARCHITECTURE AND EXISTS /etc/debian_version)
    set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH
      "Object code libraries (lib/${CMAKE_LIBRARY_ARCHITECTURE})")
  endif()
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The maintainer of the Debian package, also named in its changelog, is
# whoever makes it: the DEBFULLNAME and DEBEMAIL that Debian's own tools read
# (or a DEBEMAIL of the form "Name <address>"), else the user.name and
# user.email of git here.
if(NOT DEFINED CACHE{CONSOLE_PACKAGE_MAINTAINER})
  set(maintainer "")
  if("$ENV{DEBEMAIL}" MATCHES "^[^<>]+ <[^<>]+>$")
    set(maintainer "$ENV{DEBEMAIL}")
  elseif(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
    set(maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
  else()
    find_package(Git QUIET)
    if(GIT_FOUND)
      execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} config user.name
        OUTPUT_VARIABLE name OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} config user.email
        OUTPUT_VARIABLE email OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(name AND email)
        set(maintainer "${name} <${email}>")
      endif()
    endif()
  endif()
  set(CONSOLE_PACKAGE_MAINTAINER "${maintainer}" CACHE STRING
    "Maintainer of the Debian package, \"Name <address>\" (default: DEBFULLNAME <DEBEMAIL>, else git's user)")
endif()

if(CONSOLE_BUILT_PROGRAMS)
  install(TARGETS ${CONSOLE_BUILT_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# A stripped install (cmake --install --strip, and cpack) also drops the
# compiler's name and version that every object carries in .comment, as
# Debian's own packages do.
if(CMAKE_STRIP)
  foreach(program IN LISTS CONSOLE_BUILT_PROGRAMS)
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>\"
    COMMAND_ERROR_IS_FATAL ANY)
endif()")
  endforeach()
endif()

# Manual pages are installed compressed, as man-db and Debian expect; -n keeps
# the name and the time out of the gzip header, so that two builds of the same
# page give the same bytes. Each page's .TH line takes the project's version
# (@PROJECT_VERSION@ in man/), written into <build>/man/pages.
find_program(CONSOLE_GZIP gzip)
set(CONSOLE_MAN_DIR ${PROJECT_BINARY_DIR}/man/pages)
file(GLOB sourcePages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.1)
foreach(page IN LISTS sourcePages)
  get_filename_component(name ${page} NAME)
  configure_file(${page} ${CONSOLE_MAN_DIR}/${name} @ONLY)
endforeach()
set(manpages)
foreach(program IN LISTS CONSOLE_BUILT_PROGRAMS)
  set(page ${CONSOLE_MAN_DIR}/${program}.1)
  if(NOT EXISTS ${page})
    message(FATAL_ERROR "${program} has no manual page man/${program}.1")
  endif()
  if(NOT CONSOLE_GZIP)
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    continue()
  endif()
  set(compressed ${PROJECT_BINARY_DIR}/man/${program}.1)
  add_custom_command(OUTPUT ${compressed}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${page} ${compressed}
    COMMAND ${CONSOLE_GZIP} -9nf ${compressed}
    DEPENDS ${page}
    COMMENT "Compressing the manual page ${program}.1"
    VERBATIM)
  list(APPEND manpages ${compressed}.gz)
  install(FILES ${compressed}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
add_custom_target(manpages ALL DEPENDS ${manpages})

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/doc/console.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The licence as Debian's machine-readable copyright file, made from LICENSE
# so that the terms are written once.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
if(NOT licence MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(.+)$")
  message(FATAL_ERROR "LICENSE: no line \"Copyright (c) <year> <holder>\" followed by the terms")
endif()
set(CONSOLE_COPYRIGHT ${CMAKE_MATCH_1})
string(STRIP "${CMAKE_MATCH_2}" terms)
# Continuation lines start with a blank, and an empty line is written " .".
string(REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " CONSOLE_LICENCE_TERMS "${terms}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# NEWS.md is the package's changelog, written in Debian's format (the package
# is its own upstream) and compressed like the manual pages.
if(CONSOLE_GZIP)
  # Rewritten only when the maintainer changes, which then makes the changelog again.
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/maintainer.txt CONTENT "${CONSOLE_PACKAGE_MAINTAINER}\n")
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -DNEWS=${PROJECT_SOURCE_DIR}/NEWS.md -DVERSION=${PROJECT_VERSION}
      -DMAINTAINER=${CONSOLE_PACKAGE_MAINTAINER} -DOUTPUT=${PROJECT_BINARY_DIR}/changelog
      -P ${CMAKE_CURRENT_LIST_DIR}/changelog.cmake
    COMMAND ${CONSOLE_GZIP} -9nf ${PROJECT_BINARY_DIR}/changelog
    DEPENDS ${PROJECT_SOURCE_DIR}/NEWS.md ${CMAKE_CURRENT_LIST_DIR}/changelog.cmake
      ${PROJECT_BINARY_DIR}/maintainer.txt
    COMMENT "Writing NEWS.md as the Debian changelog changelog.gz"
    VERBATIM)
  add_custom_target(changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
  install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES ${PROJECT_SOURCE_DIR}/NEWS.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
# esempi.cmake only wires the examples into this build; the rest is for users,
# esempi.sh included, which checks the programs found on PATH.
if(CONSOLE_BUILT_PROGRAMS)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/esempi/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/esempi
    PATTERN esempi.cmake EXCLUDE
    PATTERN esempi.sh
      PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()

# The console library as a package of its own: the static library, the public
# headers, and the exported target with its config and version files.
install(TARGETS console EXPORT consoleTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# A stripped install drops the library's debug sections and .comment too, as
# Debian does for static libraries; its symbols must stay for linking, and the
# archive is written again without dates or owners.
if(CMAKE_STRIP)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug --remove-section=.comment
    --enable-deterministic-archives
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:console>\"
    COMMAND_ERROR_IS_FATAL ANY)
endif()")
endif()
set(CONSOLE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/console)
install(EXPORT consoleTargets NAMESPACE console:: DESTINATION ${CONSOLE_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/consoleConfig.cmake.in
  ${PROJECT_BINARY_DIR}/consoleConfig.cmake
  INSTALL_DESTINATION ${CONSOLE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/consoleConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/consoleConfig.cmake ${PROJECT_BINARY_DIR}/consoleConfigVersion.cmake
  DESTINATION ${CONSOLE_CMAKE_DIR})

# The pkg-config module, for builds without CMake. Its folders are found from
# where the file itself is, so that the same file serves under any prefix: the
# package's /usr, an install under --prefix, the package unpacked anywhere.
set(CONSOLE_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE ${CONSOLE_PKGCONFIG_DIR})
  set(CONSOLE_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH up /prefix/${CONSOLE_PKGCONFIG_DIR} /prefix)
  string(REGEX REPLACE "/$" "" up "${up}")
  set(CONSOLE_PC_PREFIX "\${pcfiledir}/${up}")
endif()
foreach(dir IN ITEMS LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE ${CMAKE_INSTALL_${dir}})
    set(CONSOLE_PC_${dir} ${CMAKE_INSTALL_${dir}})
  else()
    set(CONSOLE_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/packaging/console.pc.in ${PROJECT_BINARY_DIR}/console.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/console.pc DESTINATION ${CONSOLE_PKGCONFIG_DIR})

if(CONSOLE_BUILD_TESTS)
  # The changelog check itself, on NEWS.md files that it must take or refuse.
  add_test(NAME changelog_check
    COMMAND ${CMAKE_COMMAND} -DCHANGELOG=${CMAKE_CURRENT_LIST_DIR}/changelog.cmake
      -DWORK=${PROJECT_BINARY_DIR}/tests/changelog -P ${PROJECT_SOURCE_DIR}/tests/changelog/changelog_test.cmake)
  set_tests_properties(changelog_check PROPERTIES LABELS packaging)
endif()

if(CONSOLE_BUILD_TESTS AND CONSOLE_BUILT_PROGRAMS)
  # Every manual page must render without a single warning: with groff, on
  # the terminal device and on the default one, or else with mandoc's lint.
  find_program(CONSOLE_GROFF groff)
  find_program(CONSOLE_MANDOC mandoc)
  if(CONSOLE_GROFF)
    set(renderer -DGROFF=${CONSOLE_GROFF})
  elseif(CONSOLE_MANDOC)
    set(renderer -DMANDOC=${CONSOLE_MANDOC})
  else()
    message(WARNING "Neither groff nor mandoc found: the manual pages go untested")
  endif()
  if(renderer)
    foreach(page IN LISTS sourcePages)
      get_filename_component(name ${page} NAME_WE)
      add_test(NAME manpage_${name}
        COMMAND ${CMAKE_COMMAND} ${renderer} -DPAGE=${CONSOLE_MAN_DIR}/${name}.1 -P ${CMAKE_CURRENT_LIST_DIR}/manpage.cmake)
      set_tests_properties(manpage_${name} PROPERTIES LABELS manpages)
    endforeach()
  endif()
endif()

if(NOT CONSOLE_PACKAGE)
  return()
endif()

# The Debian package: cpack -G DEB from the build tree.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME console-programmi)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${CONSOLE_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "cinque piccoli programmi da console con messaggi in italiano")
set(CPACK_PACKAGE_DESCRIPTION
  "Cinque programmi da riga di comando, ognuno per un compito breve:
indicerighe (indice delle parole di un file per numero di riga),
prepagata (menu interattivo su una carta prepagata),
cancellazioni (parole di un file tolte secondo i numeri che contiene),
cifre (conteggio delle cifre decimali di un testo) e andamento (due righe
fisse). Contiene anche la libreria statica console, con le intestazioni e il
pacchetto CMake (find_package(console), console::console).
.
Five small command-line programs with Italian messages, and the static
library console they are built on, with its headers and CMake package.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Read by cpack itself: the dates in the package come from the last commit
# (SOURCE_DATE_EPOCH), and a package without a maintainer is refused.
set(CPACK_CONSOLE_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/cpack.cmake)
include(CPack)
