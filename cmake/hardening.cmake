# Hardened binaries, as Debian builds its own (dpkg-buildflags with
# hardening=+all): stack protector, fortified calls in optimised builds, stack
# clash protection, control-flow protection where the target has it,
# position-independent executables, full RELRO with immediate binding.
#
# Each flag is probed for the compiler at hand, since the set differs by
# target: -fcf-protection, for one, is an error for ARM, s390x, ppc64el and
# riscv64. The flags gather on the interface target project_hardening, which
# the programs and console::program link and whose compile options the console
# library takes (see console/CMakeLists.txt).
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
include(CheckPIESupported)

option(CONSOLE_HARDENING "Build with the hardening flags that the compiler supports" ON)

add_library(project_hardening INTERFACE)
if(NOT CONSOLE_HARDENING)
  return()
endif()

# With this, POSITION_INDEPENDENT_CODE on an executable also links it -pie.
check_pie_supported(OUTPUT_VARIABLE pie_message LANGUAGES CXX)
if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
  message(STATUS "Hardening: no position-independent executables here: ${pie_message}")
endif()

# The flags that this build really gets, for the configure's one line.
set(applied "")
foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "CONSOLE_CXX_HAS${flag}" supported)
  check_cxx_compiler_flag(${flag} ${supported})
  if(${supported})
    target_compile_options(project_hardening INTERFACE ${flag})
    list(APPEND applied ${flag})
  endif()
endforeach()

# _FORTIFY_SOURCE takes effect only with optimisation, hence only in the
# optimised build types; level 3 where the C library and the compiler give it
# (glibc 2.34 and GCC 12 or clang 9), else 2. A predefined level is replaced
# rather than redefined. The sanitizer and fuzz builds go without: the checked
# forms would stand in front of the sanitizers' own checks.
if(CONSOLE_BUILD_FUZZ OR CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  message(STATUS "Hardening: no _FORTIFY_SOURCE in a sanitizer build")
else()
  foreach(level 3 2)
    set(CMAKE_REQUIRED_FLAGS "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=${level}")
    set(CMAKE_REQUIRED_QUIET ON)
    check_cxx_source_compiles("
      #include <cstring>
      #if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < ${level}
      #error no fortification at level ${level}
      #endif
      int main() { return 0; }" CONSOLE_FORTIFY_${level})
    unset(CMAKE_REQUIRED_FLAGS)
    unset(CMAKE_REQUIRED_QUIET)
    if(CONSOLE_FORTIFY_${level})
      get_property(multiConfig GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
      if(multiConfig)
        list(APPEND applied "-D_FORTIFY_SOURCE=${level} (in Release, RelWithDebInfo and MinSizeRel)")
      elseif(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
        list(APPEND applied -D_FORTIFY_SOURCE=${level})
      else()
        message(STATUS "Hardening: no _FORTIFY_SOURCE in a build without optimisation "
                       "(${CMAKE_BUILD_TYPE}); Release, RelWithDebInfo and MinSizeRel get level ${level}")
      endif()
      target_compile_options(project_hardening INTERFACE
        "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=${level}>")
      break()
    endif()
  endforeach()
endif()

foreach(flag relro now)
  check_linker_flag(CXX "LINKER:-z,${flag}" CONSOLE_LINKER_HAS_Z_${flag})
  if(CONSOLE_LINKER_HAS_Z_${flag})
    target_link_options(project_hardening INTERFACE "LINKER:-z,${flag}")
    list(APPEND applied -Wl,-z,${flag})
  endif()
endforeach()
if(CMAKE_CXX_LINK_PIE_SUPPORTED)
  list(APPEND applied "-fPIE -pie (the programs)")
endif()
list(JOIN applied " " applied)
message(STATUS "Hardening: ${applied}")
