// File: console/program/program.cpp
// The process-wide policies of the five programs, in force from before main
// runs to the end of the process, with nothing for main to call:
//   - a standard stream closed at start is opened on the null device;
//   - memory that runs out ends the run with the line "memoria esaurita" on
//     standard output and exit status 2;
//   - a run whose writes to standard output failed, and that would otherwise
//     end with status 0, ends with status 3.
// They end the process, which the console library never does, so they live
// here, in an object library that only the programs link (console::program):
// whatever else links console, a shared object above all, keeps the process's
// policies its own.
#include "writing.h" // the library's own writing, and its record of a lost output

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <stdlib.h> // on_exit, a GNU extension: the exit handler sees the status
#include <string_view>
#include <unistd.h>

namespace {

constexpr int statusOutOfMemory = 2;
constexpr int statusOutputLost = 3;

// A standard stream that is closed at start is opened on the null device, so
// that a file the program opens later can never take its number: a closed
// stdin then reads as empty and lines written to a closed stdout vanish. The
// broken-pipe signal is left with whatever disposition the process got.
void openClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    // The lowest free number is this one, since every lower one is open.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

// The line goes out through the library's own write loop, which allocates
// nothing and waits for a non-blocking stdout. A second thread that runs out
// while the first is saying so waits for the end that the first brings.
[[noreturn]] void endOutOfMemory() {
  static std::atomic_flag said = ATOMIC_FLAG_INIT;
  if (said.test_and_set()) {
    for (;;)
      ::pause();
  }
  console::detail::writeAll("memoria esaurita\n");
  ::_exit(statusOutOfMemory);
}

std::terminate_handler runtimeHandler = nullptr;

// Every allocation that fails throws std::bad_alloc (a failed mapping of
// pages too: the programs throw it themselves), and one that asks for more
// than a size can say throws std::length_error. Wherever a program has a
// fallback it catches what it falls back from; what nobody catches ends up
// here, on any thread, before any unwinding, so no destructor runs and nothing
// more is written. Any other exception still goes to the runtime's handler.
[[noreturn]] void endOnUncaughtException() {
  if (std::current_exception() != nullptr) {
    try {
      throw;
    } catch (const std::bad_alloc &) {
      endOutOfMemory();
    } catch (const std::length_error &) {
      endOutOfMemory();
    } catch (...) {
    }
  }
  if (runtimeHandler != nullptr)
    runtimeHandler();
  std::abort(); // the runtime's handler does not return
}

// Runs when main returns or exit is called, after the handlers registered
// later (the destructors of static objects among them). Another status, 1
// from cifre say, is left as it is; a process killed by SIGPIPE never gets
// here; and running out of memory has ended the process with its own status.
void endWithStatusOfLostOutput(int status, void *) {
  if (status == 0 && console::detail::outputLost())
    ::_exit(statusOutputLost);
}

void setUpProcess() {
  openClosedStandardStreams();
  runtimeHandler = std::set_terminate(endOnUncaughtException);
  ::on_exit(endWithStatusOfLostOutput, nullptr);
}

// Placed in .preinit_array, it runs before any constructor of the program or
// of the libraries it links, and so before anything could open a file or
// allocate. Only an executable may have this section, and only executables
// link this library.
[[gnu::used, gnu::section(".preinit_array")]] void (*const setUpAtStart)() = setUpProcess;

} // namespace
