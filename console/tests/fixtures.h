// File: console/tests/fixtures.h
// What the library's tests share: descriptors closed on destruction, pipes
// and temporary files that hold given bytes, standard input and standard
// output moved onto pipes, and the 25 white-space characters encoded by hand.
#ifndef CONSOLE_TESTS_FIXTURES_H
#define CONSOLE_TESTS_FIXTURES_H

#include "console/file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace fixtures {

/// Writes all of `bytes` to `fd`, going on after a signal or a short write.
inline void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR)
      continue;
    ASSERT_GT(n, 0);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

/// Everything still in the descriptor: up to its end, or, when it does not
/// block, up to what it holds now.
inline std::string rest(int fd) {
  std::string got;
  char block[4096];
  for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;)
    got.append(block, static_cast<std::size_t>(n));
  return got;
}

/// A descriptor, closed on destruction.
class Descriptor {
public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  int fd() const { return fd_; }

private:
  int fd_;
};

/// A pipe whose ends are closed on destruction, the write end sooner when a
/// test wants the reader to see the end.
class Pipe {
public:
  Pipe() { EXPECT_EQ(::pipe(fds_), 0); }
  ~Pipe() {
    closeWriter();
    ::close(fds_[0]);
  }
  Pipe(const Pipe &) = delete;
  Pipe &operator=(const Pipe &) = delete;
  int reader() const { return fds_[0]; }
  int writer() const { return fds_[1]; }
  void closeWriter() {
    if (fds_[1] >= 0)
      ::close(fds_[1]);
    fds_[1] = -1;
  }

private:
  int fds_[2] = {-1, -1};
};

/// The read end of a pipe that holds `bytes`, its write end closed. The bytes
/// must fit into the pipe (64 KiB on Linux), which nobody reads yet.
inline Descriptor pipeHolding(std::string_view bytes) {
  int fds[2] = {-1, -1};
  EXPECT_EQ(::pipe(fds), 0);
  writeAll(fds[1], bytes);
  ::close(fds[1]);
  return Descriptor(fds[0]);
}

/// A name for mkstemp or mkdtemp in $TMPDIR, or in /tmp.
inline std::string temporaryPattern(std::string_view name) {
  const char *dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/" + std::string(name) +
         "XXXXXX";
}

/// A regular file that holds `bytes`, opened by its path as the programs open
/// theirs, at its start. The name is removed at once, so only the descriptor
/// keeps the file. A reader that read ahead would move the offset past what it
/// consumed, which a file shows as plainly as a pipe.
inline console::OwnedFile fileHolding(std::string_view bytes) {
  std::string path = temporaryPattern("console_test_");
  const int fd = ::mkstemp(path.data());
  EXPECT_GE(fd, 0);
  writeAll(fd, bytes);
  ::close(fd);
  console::OwnedFile file = console::OwnedFile::openForReading(path.c_str());
  ::unlink(path.c_str());
  EXPECT_TRUE(file.isOpen());
  return file;
}

/// Standard input moved onto a pipe that holds `bytes`, for the fixture's
/// lifetime.
class StdinPipe {
public:
  explicit StdinPipe(std::string_view bytes) : saved_(::dup(STDIN_FILENO)) {
    const Descriptor in = pipeHolding(bytes);
    ::dup2(in.fd(), STDIN_FILENO);
  }
  ~StdinPipe() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }
  StdinPipe(const StdinPipe &) = delete;
  StdinPipe &operator=(const StdinPipe &) = delete;
  /// What the requests have left in standard input.
  std::string rest() const { return fixtures::rest(STDIN_FILENO); }

private:
  int saved_;
};

/// Standard output moved onto a pipe for the fixture's lifetime; `take()`
/// returns what was written since the last call. Nothing reads the pipe in
/// between, so what a test writes must fit into it (64 KiB on Linux).
class StdoutCapture {
public:
  StdoutCapture() : saved_(::dup(STDOUT_FILENO)) {
    ::dup2(pipe_.writer(), STDOUT_FILENO);
    ::fcntl(pipe_.reader(), F_SETFL, O_NONBLOCK);
  }
  ~StdoutCapture() {
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  StdoutCapture(const StdoutCapture &) = delete;
  StdoutCapture &operator=(const StdoutCapture &) = delete;
  std::string take() { return rest(pipe_.reader()); }

private:
  Pipe pipe_;
  int saved_;
};

/// How a StdoutDrain takes what is written.
struct DrainOptions {
  bool nonBlocking = false; ///< the pipe's write end does not block
  bool slow = false;        ///< 4,096 bytes a millisecond, so that writes find the pipe full
};

/// Standard output moved onto a pipe that a thread of its own drains, for
/// more than a pipe holds; `finish()` puts standard output back, waits for
/// the drain to see the end, and returns all that was written.
class StdoutDrain {
public:
  explicit StdoutDrain(DrainOptions options = {}) : saved_(::dup(STDOUT_FILENO)) {
    if (options.nonBlocking) {
      EXPECT_EQ(::fcntl(pipe_.writer(), F_SETFL, O_NONBLOCK), 0);
    }
    ::dup2(pipe_.writer(), STDOUT_FILENO);
    pipe_.closeWriter(); // standard output is now the only write end
    drain_ = std::thread([this, slow = options.slow] {
      char block[65536];
      const std::size_t most = slow ? 4096 : sizeof block;
      for (ssize_t n; (n = ::read(pipe_.reader(), block, most)) > 0;) {
        got_.append(block, static_cast<std::size_t>(n));
        if (slow)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~StdoutDrain() { finish(); }
  StdoutDrain(const StdoutDrain &) = delete;
  StdoutDrain &operator=(const StdoutDrain &) = delete;
  std::string finish() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDOUT_FILENO); // the last write end goes: the drain sees the end
      ::close(saved_);
      saved_ = -1;
      drain_.join();
    }
    return got_;
  }

private:
  Pipe pipe_;
  int saved_;
  std::string got_;
  std::thread drain_;
};

/// The 25 white-space characters, encoded by hand, in the order of their code
/// points: U+0009 to U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000 to
/// U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
inline constexpr std::string_view whiteSpaceCharacters[] = {
    "\x09",         "\x0A",         "\x0B",         "\x0C",         "\x0D",
    "\x20",         "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80",
    "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

} // namespace fixtures

#endif // CONSOLE_TESTS_FIXTURES_H
