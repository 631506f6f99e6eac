# Toolchain for Debian's cross compilers (the g++-<triplet> packages), chosen
# by the Debian name of the target architecture:
#
#   cmake -B build/cross-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/debian-cross.cmake \
#         -DCONSOLE_CROSS_ARCH=s390x
#
# The target's C and C++ libraries come with the cross compiler, under
# /usr/<triplet>. A program for another processor runs under qemu-user with that
# folder as the root of its libraries; CMAKE_CROSSCOMPILING_EMULATOR makes CTest
# and the test discovery start every test program that way. On an x86-64 host
# i386 programs run on the kernel itself, which is what they meet in use (its
# 32-bit system calls, where qemu-user would pass the host's 64-bit ones).
# packaging/cross.sh installs what this needs and runs the tests.

# try_compile projects read this file again and see only what is listed here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CONSOLE_CROSS_ARCH)

# Debian architecture, GNU triplet, CMAKE_SYSTEM_PROCESSOR, qemu-user's name.
set(consoleCrossTargets
  "arm64|aarch64-linux-gnu|aarch64|aarch64"
  "armhf|arm-linux-gnueabihf|armv7l|arm"
  "i386|i686-linux-gnu|i686|i386"
  "mips64el|mips64el-linux-gnuabi64|mips64|mips64el"
  "ppc64el|powerpc64le-linux-gnu|ppc64le|ppc64le"
  "riscv64|riscv64-linux-gnu|riscv64|riscv64"
  "s390x|s390x-linux-gnu|s390x|s390x")

set(consoleCrossKnown)
foreach(entry IN LISTS consoleCrossTargets)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 arch)
  list(APPEND consoleCrossKnown ${arch})
  if(arch STREQUAL "${CONSOLE_CROSS_ARCH}")
    list(GET fields 1 consoleCrossTriplet)
    list(GET fields 2 CMAKE_SYSTEM_PROCESSOR)
    list(GET fields 3 consoleCrossQemu)
  endif()
endforeach()
if(NOT consoleCrossTriplet)
  list(JOIN consoleCrossKnown ", " known)
  message(FATAL_ERROR "CONSOLE_CROSS_ARCH is '${CONSOLE_CROSS_ARCH}'; set it to one of: ${known}")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${consoleCrossTriplet}-gcc)
set(CMAKE_CXX_COMPILER ${consoleCrossTriplet}-g++)
set(consoleCrossRoot /usr/${consoleCrossTriplet})

# Libraries and headers of the target only; build tools of the host.
set(CMAKE_FIND_ROOT_PATH ${consoleCrossRoot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

cmake_host_system_information(RESULT consoleHostProcessor QUERY OS_PLATFORM)
if(CONSOLE_CROSS_ARCH STREQUAL "i386" AND consoleHostProcessor STREQUAL "x86_64")
  # Never qemu-i386 here: it hangs any program that starts a thread, a
  # ten-line std::thread program too, which is the emulator's fault and not
  # ours. No i386 C library need be installed on the host: the programs ask
  # for the loader and the libraries that came with the cross compiler.
  set(CMAKE_EXE_LINKER_FLAGS_INIT
      "-Wl,--dynamic-linker=${consoleCrossRoot}/lib/ld-linux.so.2 -Wl,-rpath,${consoleCrossRoot}/lib")
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${consoleCrossQemu} -L ${consoleCrossRoot})
endif()
