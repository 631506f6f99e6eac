# project_threads: what a target that runs threads and shares atomics between
# them links, the thread library and, on a target whose compiler leaves some
# atomics to a library, libatomic. GCC for riscv64 is one: an exchange of a
# std::atomic<bool> becomes a call of __atomic_exchange_1. The atomics are
# probed rather than the target named, so that a compiler which does them
# inline links nothing more. libatomic goes in as a library, after the
# objects: a -latomic among the linker flags would come before them and
# resolve nothing.
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
add_library(project_threads INTERFACE)
target_link_libraries(project_threads INTERFACE Threads::Threads)

include(CheckCXXSourceCompiles)
# The sizes and the operations that indicerighe's threads use: a byte
# exchanged, a 64-bit value compared and exchanged.
set(atomicProbe "
  #include <atomic>
  #include <cstdint>
  std::atomic<bool> flag{false};
  std::atomic<std::uint64_t> count{0};
  int main() {
    std::uint64_t seen = count.load();
    count.compare_exchange_weak(seen, seen + 1);
    return flag.exchange(true) ? 1 : 0;
  }")
check_cxx_source_compiles("${atomicProbe}" CONSOLE_ATOMICS_INLINE)
if(NOT CONSOLE_ATOMICS_INLINE)
  set(CMAKE_REQUIRED_LIBRARIES atomic)
  check_cxx_source_compiles("${atomicProbe}" CONSOLE_ATOMICS_IN_LIBATOMIC)
  unset(CMAKE_REQUIRED_LIBRARIES)
  if(NOT CONSOLE_ATOMICS_IN_LIBATOMIC)
    message(FATAL_ERROR "std::atomic links neither by itself nor with libatomic")
  endif()
  message(STATUS "Threads: the atomics need libatomic here, which the threaded targets link")
  target_link_libraries(project_threads INTERFACE atomic)
endif()
