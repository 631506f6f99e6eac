# Read by cpack before it makes a package (CPACK_PROJECT_CONFIG_FILE).

if(NOT CPACK_PACKAGE_CONTACT MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
  message(FATAL_ERROR "The package needs a maintainer, \"Name <address>\" (now \"${CPACK_PACKAGE_CONTACT}\"): "
    "configure with -DCONSOLE_PACKAGE_MAINTAINER=\"Name <address>\", or set DEBFULLNAME and DEBEMAIL "
    "or git's user.name and user.email before the first configure")
endif()
