#include "runner.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The runner writes into pipes whose reader may have ended; it must see EPIPE,
// not die of the signal.
struct IgnoreSigpipeHere {
  IgnoreSigpipeHere() { std::signal(SIGPIPE, SIG_IGN); }
} ignoreSigpipeHere;

void check(bool ok, const char *what) {
  if (!ok)
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

void makePipe(int fds[2]) { check(::pipe2(fds, O_CLOEXEC) == 0, "pipe"); }

[[noreturn]] void childFail() { ::_exit(127); }

void placeOn(int from, int to) {
  if (from == to) {
    // dup2 onto itself keeps close-on-exec; clear it instead.
    ::fcntl(to, F_SETFD, 0);
    return;
  }
  if (::dup2(from, to) < 0)
    childFail();
}

std::vector<std::string> wrapperWords() {
  std::vector<std::string> words;
  const char *wrapper = std::getenv("E2E_WRAPPER");
  if (wrapper == nullptr)
    return words;
  const std::string_view text = wrapper;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    if (end > at)
      words.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// The command line of a run: the words of $E2E_WRAPPER (split at blanks), if
// set and wanted, then the program and its arguments. The wrapper, valgrind
// say, is looked up in PATH; without one the program is started by its path
// alone.
class CommandLine {
public:
  CommandLine(const std::string &program, const std::vector<std::string> &args, bool wrap) {
    if (wrap)
      words_ = wrapperWords();
    wrapped_ = !words_.empty();
    words_.push_back(program);
    words_.insert(words_.end(), args.begin(), args.end());
    for (std::string &word : words_)
      pointers_.push_back(word.data());
    pointers_.push_back(nullptr);
  }

  // In the child, after the fork: only returns if the exec failed.
  void exec() {
    if (wrapped_)
      ::execvp(pointers_[0], pointers_.data());
    else
      ::execv(pointers_[0], pointers_.data());
  }

private:
  std::vector<std::string> words_;
  std::vector<char *> pointers_;
  bool wrapped_ = false;
};

/// Where one of the child's standard descriptors 0, 1 and 2 comes from.
struct Source {
  int fd = -1;                ///< one of the parent's descriptors, placed as it is
  const char *path = nullptr; ///< else a file opened in the child, after the chdir
  int openFlags = O_RDONLY;   ///< for `path`
  bool opened() const { return fd >= 0 || path != nullptr; } ///< else: closed
};

/// How the child is started besides its command line.
struct ChildSetup {
  Source standard[3]; ///< descriptors 0, 1 and 2
  bool ignoreSigpipe = false;
  const char *workDir = nullptr; ///< null or empty: the runner's own
  bool nonBlockingStdin = false;
  bool nonBlockingStdout = false;
  std::size_t addressSpaceLimit = 0;
};

// Forks; the child, in a process group of its own (for the kill at the
// time-out), gets its descriptors 0-2 from `setup` and runs `command`. A
// child that cannot set itself up exits with 127.
pid_t startChild(CommandLine &command, const ChildSetup &setup) {
  const pid_t pid = ::fork();
  check(pid >= 0, "fork");
  if (pid > 0)
    return pid;
  std::signal(SIGPIPE, setup.ignoreSigpipe ? SIG_IGN : SIG_DFL);
  ::setpgid(0, 0);
  if (setup.workDir != nullptr && *setup.workDir != '\0' && ::chdir(setup.workDir) != 0)
    childFail();
  // Everything is placed on high numbers first, so that closing 0-2 below
  // cannot free a number another placement still needs.
  int placed[3];
  for (int n = 0; n < 3; ++n) {
    const Source &source = setup.standard[n];
    placed[n] = source.fd >= 0           ? ::fcntl(source.fd, F_DUPFD_CLOEXEC, 10)
                : source.path != nullptr ? ::open(source.path, source.openFlags | O_CLOEXEC)
                                         : -1;
    if (source.opened() && placed[n] < 0)
      childFail();
  }
  for (int n = 0; n < 3; ++n) {
    if (placed[n] >= 0)
      placeOn(placed[n], n);
    else
      ::close(n);
  }
  // The flag belongs to the pipe's end, which only the program holds.
  if (setup.nonBlockingStdin && ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK) != 0)
    childFail();
  if (setup.nonBlockingStdout && ::fcntl(1, F_SETFL, ::fcntl(1, F_GETFL) | O_NONBLOCK) != 0)
    childFail();
  if (setup.addressSpaceLimit > 0) {
    const rlimit limit{setup.addressSpaceLimit, setup.addressSpaceLimit};
    if (::setrlimit(RLIMIT_AS, &limit) != 0)
      childFail();
  }
  command.exec();
  childFail();
}

void readAvailable(int &fd, std::string &into, std::size_t most = 65536) {
  char block[65536];
  const ssize_t got = ::read(fd, block, std::min(most, sizeof block));
  if (got > 0) {
    into.append(block, static_cast<std::size_t>(got));
    return;
  }
  if (got < 0 && (errno == EINTR || errno == EAGAIN))
    return;
  ::close(fd);
  fd = -1;
}

void decodeStatus(int wstatus, Result &result) {
  if (WIFEXITED(wstatus))
    result.status = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus))
    result.signal = WTERMSIG(wstatus);
}

/// How the runner feeds and drains a run besides what it writes and reads.
struct Pace {
  Clock::time_point feedFrom;             ///< no stdin byte goes in before
  std::chrono::microseconds drainPause{}; ///< after each read of stdout
};

// Feeds `in` (if open), drains `out` and `err` until both end or the deadline
// passes; then kills the child if needed and reaps it.
void pump(int pid, int in, std::string_view toWrite, int out, int err, Clock::time_point deadline,
          Result &result, const Pace &pace = {}) {
  std::size_t written = 0;
  if (in >= 0 && toWrite.empty()) {
    ::close(in);
    in = -1;
  }
  while (in >= 0 || out >= 0 || err >= 0) {
    pollfd fds[3];
    int n = 0;
    int inSlot = -1, outSlot = -1, errSlot = -1;
    const bool feeding = in >= 0 && Clock::now() >= pace.feedFrom;
    if (feeding) {
      inSlot = n;
      fds[n++] = {in, POLLOUT, 0};
    }
    if (out >= 0) {
      outSlot = n;
      fds[n++] = {out, POLLIN, 0};
    }
    if (err >= 0) {
      errSlot = n;
      fds[n++] = {err, POLLIN, 0};
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      break;
    }
    // Wake up when stdin may be fed, at the latest.
    if (in >= 0 && !feeding)
      left = std::min(left,
                      std::chrono::ceil<std::chrono::milliseconds>(pace.feedFrom - Clock::now()));
    const int ready = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR)
      continue;
    if (inSlot >= 0 && fds[inSlot].revents != 0) {
      const ssize_t put = (fds[inSlot].revents & POLLOUT)
                              ? ::write(in, toWrite.data() + written, toWrite.size() - written)
                              : -1;
      if (put > 0)
        written += static_cast<std::size_t>(put);
      if (put < 0 && errno != EINTR && errno != EAGAIN)
        written = toWrite.size(); // the reader has gone: the rest is not wanted
      if (written == toWrite.size()) {
        ::close(in);
        in = -1;
      }
    }
    if (outSlot >= 0 && fds[outSlot].revents != 0) {
      if (pace.drainPause.count() > 0) {
        readAvailable(out, result.out, 4096);
        std::this_thread::sleep_for(pace.drainPause);
      } else {
        readAvailable(out, result.out);
      }
    }
    if (errSlot >= 0 && fds[errSlot].revents != 0)
      readAvailable(err, result.err);
  }
  for (int fd : {in, out, err})
    if (fd >= 0)
      ::close(fd);
  int wstatus = 0;
  if (result.timedOut) {
    // Its group too: what a program run by a shell started goes with it.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  rusage usage{};
  while (::wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
  }
  decodeStatus(wstatus, result);
  result.peakKilobytes = usage.ru_maxrss;
}

} // namespace

Result run(const std::string &program, const Options &options) {
  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  if (options.input == Input::bytes)
    makePipe(inPipe);
  if (options.output == Output::captured || options.output == Output::brokenPipe)
    makePipe(outPipe);
  makePipe(errPipe);
  if (options.output == Output::brokenPipe) {
    ::close(outPipe[0]);
    outPipe[0] = -1;
  }
  CommandLine command(program, options.args, options.wrapped);

  ChildSetup setup;
  if (options.input == Input::bytes)
    setup.standard[0].fd = inPipe[0];
  else if (options.input == Input::file)
    setup.standard[0].path = options.stdinPath.c_str();
  if (options.output == Output::captured || options.output == Output::brokenPipe)
    setup.standard[1].fd = outPipe[1];
  else if (options.output == Output::file)
    setup.standard[1].path = options.stdoutPath.c_str();
  setup.standard[1].openFlags = O_WRONLY;
  if (!options.closeStderr)
    setup.standard[2].fd = errPipe[1];
  setup.ignoreSigpipe = options.ignoreSigpipe;
  setup.workDir = options.workDir.c_str();
  setup.nonBlockingStdin = options.nonBlockingStdin;
  setup.nonBlockingStdout = options.nonBlockingStdout;
  setup.addressSpaceLimit = options.addressSpaceLimit;
  const pid_t pid = startChild(command, setup);
  for (int fd : {inPipe[0], outPipe[1], errPipe[1]})
    if (fd >= 0)
      ::close(fd);
  Result result;
  const Clock::time_point start = Clock::now();
  pump(pid, inPipe[1], options.stdinBytes, outPipe[0], errPipe[0], start + options.timeout, result,
       {start + options.stdinDelay, options.drainPause});
  return result;
}

std::vector<std::string> commandFor(const std::string &program) {
  std::vector<std::string> words = wrapperWords();
  words.push_back(program);
  return words;
}

Result run(const std::string &program, std::vector<std::string> args, std::string stdinBytes) {
  Options options;
  options.args = std::move(args);
  options.stdinBytes = std::move(stdinBytes);
  return run(program, options);
}

Session::Session(const std::string &program, std::vector<std::string> args) {
  int inPipe[2], outPipe[2], errPipe[2];
  makePipe(inPipe);
  makePipe(outPipe);
  makePipe(errPipe);
  CommandLine command(program, args, true);
  ChildSetup setup;
  setup.standard[0].fd = inPipe[0];
  setup.standard[1].fd = outPipe[1];
  setup.standard[2].fd = errPipe[1];
  pid_ = startChild(command, setup);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  in_ = inPipe[1];
  out_ = outPipe[0];
  err_ = errPipe[0];
}

Session::~Session() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_, err_})
    if (fd >= 0)
      ::close(fd);
}

void Session::send(std::string_view bytes) {
  while (!bytes.empty() && in_ >= 0) {
    const ssize_t put = ::write(in_, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR)
      continue;
    if (put < 0)
      return;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

std::string Session::readLines(int count, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string got;
  int seen = 0;
  while (seen < count && out_ >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
      break;
    pollfd fd{out_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0)
      continue;
    const std::size_t before = got.size();
    readAvailable(out_, got);
    for (std::size_t i = before; i < got.size(); ++i)
      seen += got[i] == '\n';
  }
  return got;
}

Result Session::finish(std::chrono::seconds timeout) {
  ::close(in_);
  in_ = -1;
  Result result;
  pump(pid_, -1, {}, out_, err_, Clock::now() + timeout, result);
  out_ = err_ = -1;
  pid_ = -1;
  return result;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "e2e-XXXXXX").string();
  check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string &name, std::string_view bytes) const {
  const std::string file = path_ + "/" + name;
  std::ofstream stream(file, std::ios::binary);
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  check(static_cast<bool>(stream), "write");
  return file;
}

} // namespace e2e
