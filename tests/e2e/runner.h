// File: tests/e2e/runner.h
// Runs a built program as a process with given arguments, standard input and
// working directory, and collects its stdout, stderr and how it ended. With
// E2E_WRAPPER set (a valgrind command line, or the emulator that runs a
// cross-built program) every program under test is started through that
// command; the system's own tools, such as /bin/sh, are started as they are.
#ifndef E2E_RUNNER_H
#define E2E_RUNNER_H

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

/// What the program's standard input is.
enum class Input {
  bytes,  ///< a pipe fed with `stdinBytes`, then closed
  closed, ///< descriptor 0 closed at start
  file,   ///< the file at `stdinPath` (a regular file, a directory, /dev/null)
};

/// What the program's standard output is.
enum class Output {
  captured,   ///< a pipe the runner reads to the end
  closed,     ///< descriptor 1 closed at start
  file,       ///< the file at `stdoutPath` (e.g. /dev/full)
  brokenPipe, ///< a pipe whose reading end is closed before the program starts
};

struct Options {
  std::vector<std::string> args; ///< after the program's name; any bytes
  Input input = Input::bytes;
  std::string stdinBytes;
  std::string stdinPath;
  Output output = Output::captured;
  std::string stdoutPath;
  bool closeStderr = false;
  bool ignoreSigpipe = false; ///< start the program with SIGPIPE ignored
  std::string workDir;        ///< empty: the runner's own
  std::chrono::seconds timeout{60};
  /// The program's address space limit (RLIMIT_AS) in bytes; 0: none.
  std::size_t addressSpaceLimit = 0;
  /// With Input::bytes: the program's end of the pipe is non-blocking, and the
  /// first byte goes in only this long after the start.
  bool nonBlockingStdin = false;
  std::chrono::milliseconds stdinDelay{0};
  /// With Output::captured: the program's end of the pipe is non-blocking,
  /// and the runner reads it slowly, at most 4,096 bytes at a time with this
  /// pause after each read.
  bool nonBlockingStdout = false;
  std::chrono::microseconds drainPause{0};
  /// False for a tool of the system (/bin/sh), which no wrapper could run:
  /// a program that it starts takes its words from `commandFor`.
  bool wrapped = true;
};

struct Result {
  std::string out;
  std::string err;
  int status = -1; ///< exit status, or -1 when killed
  int signal = 0;  ///< the signal that killed it, or 0
  bool timedOut = false;
  /// Its peak resident set size (ru_maxrss of wait4). The kernel counts the
  /// child from the fork: the runner's own resident set at that moment is a
  /// floor under it.
  long peakKilobytes = 0;
};

Result run(const std::string &program, const Options &options = {});

/// The words that start `program` as a wrapped run starts it: those of
/// $E2E_WRAPPER, then the program. A shell given them as "$0" "$@" runs the
/// program the same way.
std::vector<std::string> commandFor(const std::string &program);

/// Shorthand: arguments and stdin bytes.
Result run(const std::string &program, std::vector<std::string> args, std::string stdinBytes = {});

/// A program running with a pipe on each side, for driving it one line at a
/// time as a person at a terminal would.
class Session {
public:
  explicit Session(const std::string &program, std::vector<std::string> args = {});
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  void send(std::string_view bytes);
  /// Reads stdout until it holds `count` more line feeds than before, or the
  /// timeout passes; returns what arrived meanwhile.
  std::string readLines(int count, std::chrono::milliseconds timeout);
  /// Closes the program's stdin, reads the rest of its output and waits for it.
  Result finish(std::chrono::seconds timeout = std::chrono::seconds(60));

private:
  int pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string pending_;
};

/// A fresh temporary directory, removed with what it holds on destruction.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  /// Writes a file of these bytes in the directory and returns its path.
  std::string write(const std::string &name, std::string_view bytes) const;

private:
  std::string path_;
};

} // namespace e2e

#endif // E2E_RUNNER_H
