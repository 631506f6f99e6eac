// Faults that every program must come through the same way: standard streams
// closed at start, a standard output that cannot take the lines, a standard
// input that fails at every read, memory that runs out, non-blocking standard
// streams, a file argument that cannot be opened or read or that is much
// larger than what it holds, and pieces of a file at the scanner's limit. Each
// kind of fault is one table run over every program it applies to.
#include "checks.h"
#include "runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr std::chrono::seconds patience{30};

/// One run of a program along its usual path, and what that run gives.
struct Program {
  std::string name;
  std::string path;
  std::vector<std::string> args;
  std::string input;      ///< its standard input
  std::string out;        ///< stdout with that input
  std::string outWithout; ///< stdout when stdin is empty, closed or fails
  int status;             ///< exit status, whatever happens to the streams
  std::string leftover;   ///< of `input`, in a regular file, after the run
};

constexpr std::string_view menu = "a. saldo\nb. ricarica\nc. prelievo\ne. esci\n";

/// The five programs' paths; CONSOLE_LEAVE_OUT leaves a path empty, and the
/// rows of that program are not run (LeftOutOfThisBuild names it).
constexpr std::pair<std::string_view, std::string_view> allPrograms[] = {
    {"cifre", PROGRAM_CIFRE},
    {"andamento", PROGRAM_ANDAMENTO},
    {"prepagata", PROGRAM_PREPAGATA},
    {"cancellazioni", PROGRAM_CANCELLAZIONI},
    {"indicerighe", PROGRAM_INDICERIGHE},
};

bool built(std::string_view path) { return !path.empty(); }

TEST(Faults, LeftOutOfThisBuild) {
  std::string leftOut;
  for (const auto &[name, path] : allPrograms)
    if (!built(path))
      leftOut += " " + std::string(name);
  if (!leftOut.empty())
    GTEST_SKIP() << "left out of this build (CONSOLE_LEAVE_OUT), so not tested here:" << leftOut;
}

/// Every built program, with the files its run needs written into `dir`.
std::vector<Program> programs(const e2e::TempDir &dir) {
  std::vector<Program> list;
  // Programs that do not read stdin must leave it all where it was.
  const std::string unread = "mai letto\n";
  if (built(PROGRAM_CIFRE)) {
    const std::string digits = "[3 1 2 0 1 0 1 0 0 0] 6 15\n";
    list.push_back({.name = "cifre",
                    .path = PROGRAM_CIFRE,
                    .args = {"2024-01-06"},
                    .input = unread,
                    .out = digits,
                    .outWithout = digits,
                    .status = 0,
                    .leftover = unread});
    list.push_back({.name = "cifre with no argument",
                    .path = PROGRAM_CIFRE,
                    .args = {},
                    .input = unread,
                    .out = "manca argomento\n",
                    .outWithout = "manca argomento\n",
                    .status = 1,
                    .leftover = unread});
  }
  if (built(PROGRAM_ANDAMENTO)) {
    const std::string fixed = "++-+-+ \nsomma:31\n";
    list.push_back({.name = "andamento",
                    .path = PROGRAM_ANDAMENTO,
                    .args = {},
                    .input = unread,
                    .out = fixed,
                    .outWithout = fixed,
                    .status = 0,
                    .leftover = unread});
  }
  if (built(PROGRAM_PREPAGATA)) {
    list.push_back({.name = "prepagata",
                    .path = PROGRAM_PREPAGATA,
                    .args = {},
                    .input = "a\nb 50\nc 500\ne\nresto\n",
                    .out = std::string(menu) + "carta n. 1709, saldo 100.00\n"
                                               "carta n. 1709, saldo 150.00\n"
                                               "saldo insufficiente\n"
                                               "arrivederci\n",
                    .outWithout = std::string(menu),
                    .status = 0,
                    .leftover = "resto\n"});
  }
  if (built(PROGRAM_CANCELLAZIONI)) {
    const std::string lists = "[uno 2 due tre quattro]\n[uno quattro]\n";
    list.push_back({.name = "cancellazioni",
                    .path = PROGRAM_CANCELLAZIONI,
                    .args = {dir.write("parole.txt", "uno 2 due\ntre quattro\n")},
                    .input = unread,
                    .out = lists,
                    .outWithout = lists,
                    .status = 0,
                    .leftover = unread});
  }
  if (built(PROGRAM_INDICERIGHE)) {
    // The example's text, then a line past the scanner's limit, which ends
    // the scan in the middle of the file: if the file ever took descriptor 0
    // (stdin closed at start), the requests would come from the rest of it
    // and show in the output.
    namespace example = e2e::indexExample;
    const std::string text = std::string(example::text) + std::string(70000, 'x') + "\n? cane\n";
    list.push_back({.name = "indicerighe",
                    .path = PROGRAM_INDICERIGHE,
                    .args = {dir.write("testo.txt", text)},
                    .input = std::string(example::requests),
                    .out = std::string(example::answers) + std::string(example::report),
                    .outWithout = "RICERCHE\n" + std::string(example::report),
                    .status = 0,
                    .leftover = ""});
  }
  return list;
}

e2e::Options optionsFor(const Program &p) {
  e2e::Options options;
  options.args = p.args;
  options.stdinBytes = p.input;
  options.timeout = patience;
  return options;
}

// Whether the run ended by itself. The output of a run that had to be killed
// is not compared: it may be endless, and so would the diff be.
[[nodiscard]] bool ended(const e2e::Result &r, int status) {
  EXPECT_FALSE(r.timedOut) << "still running after " << patience.count() << " s";
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, status);
  return !r.timedOut;
}

// A stream closed at start reads as empty (stdin) or takes nothing (stderr);
// the program goes its usual way. A closed stdout is in the next table.
TEST(Faults, StandardStreamsClosedAtStart) {
  struct Closure {
    std::string_view name;
    bool in, out, err;
  };
  constexpr Closure closures[] = {
      {"stdin", true, false, false},
      {"stderr", false, false, true},
      {"all three", true, true, true},
  };
  const e2e::TempDir dir;
  for (const Program &p : programs(dir))
    for (const Closure &c : closures) {
      SCOPED_TRACE(p.name + ", closed: " + std::string(c.name));
      e2e::Options options = optionsFor(p);
      if (c.in)
        options.input = e2e::Input::closed;
      if (c.out)
        options.output = e2e::Output::closed;
      options.closeStderr = c.err;
      const e2e::Result r = e2e::run(p.path, options);
      if (!ended(r, p.status))
        continue;
      if (!c.out) {
        EXPECT_OUTPUT(r.out, c.in ? p.outWithout : p.out);
      }
      if (!c.err) {
        EXPECT_EQ(r.err, "");
      }
    }
}

// Every program writes at least one line, and the first write to a pipe with
// no reader ends it by the signal's default action.
TEST(Faults, PipeWithNoReaderKills) {
  const e2e::TempDir dir;
  for (const Program &p : programs(dir)) {
    SCOPED_TRACE(p.name);
    e2e::Options options = optionsFor(p);
    options.output = e2e::Output::brokenPipe;
    const e2e::Result r = e2e::run(p.path, options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, SIGPIPE);
    EXPECT_EQ(r.err, "");
  }
}

/// The status of a run whose writes to stdout failed: 3 in place of 0, any
/// other status as it is.
int statusWithLostOutput(int status) { return status == 0 ? 3 : status; }

// Lines that go nowhere change nothing else: the program reads exactly as much
// of its input as usual and ends quietly, with a status that says that lines
// were lost (a closed stdout is the null device, which loses none). Its stdin
// is a regular file, so that a `cat` started after it shows on stderr what it
// left there.
TEST(Faults, StdoutThatTakesNoLines) {
  struct Sink {
    std::string_view name;
    e2e::Output output;
    std::string path;
    bool ignoreSigpipe;
    bool loses;
  };
  const Sink sinks[] = {
      {"closed at start", e2e::Output::closed, "", false, false},
      {"pipe with no reader, SIGPIPE ignored", e2e::Output::brokenPipe, "", true, true},
      {"/dev/full", e2e::Output::file, "/dev/full", false, true},
  };
  const e2e::TempDir dir;
  for (const Program &p : programs(dir))
    for (const Sink &s : sinks) {
      SCOPED_TRACE(p.name + ", stdout " + std::string(s.name));
      e2e::Options options;
      options.args = {"-c", "\"$0\" \"$@\"; status=$?; cat >&2; exit $status"};
      for (const std::string &word : e2e::commandFor(p.path))
        options.args.push_back(word);
      options.args.insert(options.args.end(), p.args.begin(), p.args.end());
      options.wrapped = false;
      options.input = e2e::Input::file;
      options.stdinPath = dir.write("stdin", p.input);
      options.output = s.output;
      options.stdoutPath = s.path;
      options.ignoreSigpipe = s.ignoreSigpipe;
      options.timeout = patience;
      const e2e::Result r = e2e::run("/bin/sh", options);
      if (ended(r, s.loses ? statusWithLostOutput(p.status) : p.status)) {
        EXPECT_EQ(r.err, p.leftover);
      }
    }
}

// A directory as stdin fails at every read: the readers' loops must still end.
TEST(Faults, StdinFailingAtEveryRead) {
  const e2e::TempDir dir;
  for (const Program &p : programs(dir)) {
    SCOPED_TRACE(p.name);
    e2e::Options options = optionsFor(p);
    options.input = e2e::Input::file;
    options.stdinPath = dir.path();
    const e2e::Result r = e2e::run(p.path, options);
    if (!ended(r, p.status))
      continue;
    EXPECT_OUTPUT(r.out, p.outWithout);
    EXPECT_EQ(r.err, "");
  }
}

// The rows that limit the address space cannot run where the program is not
// alone in its process, or not in the usual way.
std::string whyNoAddressSpaceLimit() {
#if defined(__SANITIZE_ADDRESS__)
  return "AddressSanitizer maps terabytes of shadow memory at start, which no address "
         "space limit (RLIMIT_AS) leaves room for";
#elif defined(__SANITIZE_THREAD__)
  return "ThreadSanitizer maps terabytes of shadow memory at start, which no address "
         "space limit (RLIMIT_AS) leaves room for";
#else
  if (std::getenv("E2E_WRAPPER") != nullptr)
    return "under E2E_WRAPPER the wrapper's own memory counts against the limit, and "
           "valgrind's operator new aborts rather than throw";
  return "";
#endif
}

/// The address space limit for a program: three times the peak resident set
/// that it reached on its ordinary input, and 8 MiB more for what is mapped
/// but not resident (the libraries above all; a second thread whose stack does
/// not fit is not started, and the program takes its fallback). Measured, not
/// fixed, so that the rows keep their meaning when the program's threads or
/// tables change: the ordinary input still runs under the limit, and an input
/// sized from the limit still cannot.
std::size_t limitAbove(long peakKilobytes) {
  return 3 * static_cast<std::size_t>(peakKilobytes) * 1024 + (std::size_t{8} << 20);
}

/// A run that needs many times the memory that a limit allows, and what it
/// writes before it finds out.
struct PastTheLimit {
  e2e::Options options;
  std::string before;
};

/// A program and the run that takes it past a limit of so many bytes.
struct Exhaustion {
  std::string name; ///< as in programs()
  std::function<PastTheLimit(const e2e::TempDir &, std::size_t limit)> make;
};

// Distinct words, ten to a line, at least 40 bytes each in the index.
std::string distinctWords(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i)
    text += "w" + std::to_string(i) + (i % 10 == 9 ? '\n' : ' ');
  return text;
}

// K words "x" then K copies of -(K + 1): each copy brings back the K words
// before it, so the second line is about 2K^2 bytes from 7K of input.
std::string quadraticDeletions(std::size_t k) {
  std::string words;
  for (std::size_t i = 0; i < k; ++i)
    words += "x ";
  const std::string count = "-" + std::to_string(k + 1);
  for (std::size_t i = 0; i < k; ++i)
    words += count + (i + 1 < k ? " " : "");
  return words;
}

std::vector<Exhaustion> exhaustions() {
  std::vector<Exhaustion> list;
  // Nothing is written before the whole file is indexed.
  list.push_back({"indicerighe", [](const e2e::TempDir &dir, std::size_t limit) {
                    PastTheLimit past;
                    past.options.args = {dir.write("tante-parole.txt", distinctWords(limit / 16))};
                    return past;
                  }});
  // The word list is written whole; the second line would be four times the
  // limit.
  list.push_back({"cancellazioni", [](const e2e::TempDir &dir, std::size_t limit) {
                    const std::string words = quadraticDeletions(
                        static_cast<std::size_t>(std::sqrt(2.0 * static_cast<double>(limit))) + 1);
                    PastTheLimit past;
                    past.options.args = {dir.write("cancellazioni-quadratiche.txt", words)};
                    past.before = "[" + words + "]\n";
                    return past;
                  }});
  // A token of 2^30 characters, the most that one request takes: NUL bytes,
  // which are not white space, from a sparse file. The menu comes first.
  list.push_back({"prepagata", [](const e2e::TempDir &dir, std::size_t) {
                    PastTheLimit past;
                    past.options.input = e2e::Input::file;
                    past.options.stdinPath = dir.write("gettone", "");
                    std::filesystem::resize_file(past.options.stdinPath, std::uintmax_t{1} << 30);
                    past.before = menu;
                    return past;
                  }});
  return list;
}

// Memory that runs out ends the run with one line and status 2, whatever ran
// out: a mapping of the index's pages or the heap (indicerighe), one
// allocation of the exact size of the result (cancellazioni), a token that
// grows (prepagata). The lines written before stay written; no signal, no
// core, nothing on stderr. Each program is measured first, and then runs its
// ordinary input under the limit as usual.
TEST(Faults, MemoryThatRunsOut) {
  if (const std::string why = whyNoAddressSpaceLimit(); !why.empty())
    GTEST_SKIP() << why;
  const e2e::TempDir dir;
  const std::vector<Program> all = programs(dir);
  // All measured first: a child's peak counts the runner's own resident set
  // as it was at the fork, which the big inputs below would swell.
  std::vector<std::pair<Exhaustion, const Program *>> rows;
  std::vector<long> peaks;
  for (const Exhaustion &x : exhaustions()) {
    const auto p =
        std::find_if(all.begin(), all.end(), [&](const Program &q) { return q.name == x.name; });
    if (p == all.end())
      continue; // left out of this build
    SCOPED_TRACE(x.name);
    const e2e::Result r = e2e::run(p->path, optionsFor(*p));
    ASSERT_TRUE(ended(r, p->status));
    ASSERT_GT(r.peakKilobytes, 0);
    rows.emplace_back(x, &*p);
    peaks.push_back(r.peakKilobytes);
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Exhaustion &x = rows[i].first;
    const Program *const p = rows[i].second;
    const std::size_t limit = limitAbove(peaks[i]);
    SCOPED_TRACE(x.name + ": peak " + std::to_string(peaks[i]) + " kB, limit " +
                 std::to_string(limit >> 10) + " kB");

    e2e::Options usual = optionsFor(*p);
    usual.addressSpaceLimit = limit;
    e2e::Result r = e2e::run(p->path, usual);
    if (ended(r, p->status)) {
      EXPECT_OUTPUT(r.out, p->out) << "the ordinary run does not fit under the limit";
      EXPECT_EQ(r.err, "");
    }

    PastTheLimit past = x.make(dir, limit);
    past.options.addressSpaceLimit = limit;
    past.options.timeout = patience;
    r = e2e::run(p->path, past.options);
    if (!ended(r, 2))
      continue;
    const std::string expected = past.before + "memoria esaurita\n";
    EXPECT_OUTPUT(r.out, expected);
    EXPECT_EQ(r.err, "");
  }
}

/// A run whose output is many times what a pipe holds.
struct LongOutput {
  std::string name;
  std::string path;
  e2e::Options options;
  std::string out;
};

std::vector<LongOutput> longOutputs(const e2e::TempDir &dir) {
  std::vector<LongOutput> list;
  if (built(PROGRAM_INDICERIGHE)) {
    // 50,000 words, one to a line, already in byte order.
    std::string text, report = "RICERCHE\nTESTO\n";
    for (int i = 0; i < 50000; ++i) {
      char word[8];
      std::snprintf(word, sizeof word, "p%05d", i);
      text += std::string(word) + "\n";
      report += std::string(word) + ": [" + std::to_string(i + 1) + "]\n";
    }
    e2e::Options options;
    options.args = {dir.write("indice.txt", text)};
    list.push_back({"indicerighe", PROGRAM_INDICERIGHE, options, report});
  }
  if (built(PROGRAM_CANCELLAZIONI)) {
    // Two lines of 140 KB each, each more than twice what a pipe holds.
    std::string words;
    for (int i = 0; i < 20000; ++i)
      words += (i > 0 ? " w" : "w") + std::to_string(i);
    e2e::Options options;
    options.args = {dir.write("lunghe.txt", words)};
    list.push_back(
        {"cancellazioni", PROGRAM_CANCELLAZIONI, options, "[" + words + "]\n[" + words + "]\n"});
  }
  if (built(PROGRAM_PREPAGATA)) {
    std::string input, out(menu);
    for (int i = 0; i < 5000; ++i) {
      input += "a\n";
      out += "carta n. 1709, saldo 100.00\n";
    }
    e2e::Options options;
    options.stdinBytes = input + "e\n";
    list.push_back({"prepagata", PROGRAM_PREPAGATA, options, out + "arrivederci\n"});
  }
  return list;
}

// A non-blocking stdout whose reader is slow is full most of the time: the
// program waits for room each time and every byte arrives, with status 0.
TEST(Faults, NonBlockingStdoutDrainedSlowly) {
  const e2e::TempDir dir;
  for (LongOutput &row : longOutputs(dir)) {
    SCOPED_TRACE(row.name);
    row.options.nonBlockingStdout = true;
    row.options.drainPause = std::chrono::microseconds(500);
    row.options.timeout = patience;
    const e2e::Result r = e2e::run(row.path, row.options);
    if (!ended(r, 0))
      continue;
    EXPECT_OUTPUT(r.out, row.out);
    EXPECT_EQ(r.err, "");
  }
}

// A non-blocking stdin that is fed only after a while has not ended or
// failed: the program waits for its bytes and answers them.
TEST(Faults, NonBlockingStdinFedLate) {
  const e2e::TempDir dir;
  for (const Program &p : programs(dir)) {
    if (p.input == "mai letto\n")
      continue; // the programs that do not read stdin
    SCOPED_TRACE(p.name);
    e2e::Options options = optionsFor(p);
    options.nonBlockingStdin = true;
    options.stdinDelay = std::chrono::milliseconds(300);
    const e2e::Result r = e2e::run(p.path, options);
    if (!ended(r, p.status))
      continue;
    EXPECT_OUTPUT(r.out, p.out);
    EXPECT_EQ(r.err, "");
  }
}

/// A program that takes a file: what it prints when the file cannot be
/// opened, and when it opens but reads as nothing.
struct FileReader {
  std::string name;
  std::string path;
  std::string input;
  std::string asEmpty;
};

std::vector<FileReader> fileReaders() {
  std::vector<FileReader> list;
  if (built(PROGRAM_INDICERIGHE)) {
    list.push_back({"indicerighe", PROGRAM_INDICERIGHE, "? cane\n",
                    "RICERCHE\nparola: cane\nrighe []\nTESTO\n"});
  }
  if (built(PROGRAM_CANCELLAZIONI)) {
    list.push_back({"cancellazioni", PROGRAM_CANCELLAZIONI, "", "[]\n[]\n"});
  }
  return list;
}

void expectFileRun(const FileReader &f, const std::string &path, const std::string &out) {
  e2e::Options options;
  options.args = {path};
  options.stdinBytes = f.input;
  options.timeout = patience;
  const e2e::Result r = e2e::run(f.path, options);
  if (!ended(r, 0))
    return;
  EXPECT_OUTPUT(r.out, out);
  EXPECT_EQ(r.err, "");
}

// Every row fails for root too, as CI runs.
TEST(Faults, FileArgumentThatCannotBeOpenedOrRead) {
  const e2e::TempDir dir;
  const std::string file = dir.write("file.txt", "cane\n");
  std::filesystem::create_symlink("ciclo", dir.path() + "/ciclo");
  const std::string refused = "File non accessibile\n";
  struct Row {
    std::string_view name;
    std::string path;
    bool opens; ///< it opens and then reads as nothing
  };
  const Row rows[] = {
      {"missing", dir.path() + "/manca.txt", false},
      {"empty path", "", false},
      {"through a regular file", file + "/x", false},
      {"name too long", dir.path() + "/" + std::string(300, 'n'), false},
      {"symbolic link loop", dir.path() + "/ciclo", false},
      {"directory", dir.path(), true},
      // Opens, but the first read fails (nothing is mapped at address 0).
      {"read fails at once", "/proc/self/mem", true},
  };
  for (const FileReader &f : fileReaders())
    for (const Row &row : rows) {
      SCOPED_TRACE(f.name + ", " + std::string(row.name));
      expectFileRun(f, row.path, row.opens ? f.asEmpty : refused);
    }
}

TEST(Faults, FileWithoutReadPermission) {
  if (::geteuid() == 0)
    GTEST_SKIP() << "root reads whatever the permissions say";
  const e2e::TempDir dir;
  const std::string file = dir.write("chiuso.txt", "cane\n");
  std::filesystem::permissions(file, std::filesystem::perms::none);
  std::filesystem::create_directory(dir.path() + "/sbarrata");
  const std::string inside = dir.write("sbarrata/dentro.txt", "cane\n");
  std::filesystem::permissions(dir.path() + "/sbarrata", std::filesystem::perms::none);
  const std::pair<std::string_view, std::string> rows[] = {
      {"no read permission", file},
      {"in a directory that cannot be searched", inside},
  };
  for (const FileReader &f : fileReaders())
    for (const auto &[name, path] : rows) {
      SCOPED_TRACE(f.name + ", " + std::string(name));
      expectFileRun(f, path, "File non accessibile\n");
    }
  std::filesystem::permissions(dir.path() + "/sbarrata", std::filesystem::perms::owner_all);
}

/// Makes `path` a file of `size` bytes that holds `text` at its start and a
/// hole after it; false where the file system cannot.
bool writeSparse(const std::string &path, std::string_view text, std::uint64_t size) {
  static_assert(sizeof(off_t) == 8, "sizes of 4 GiB and more need a 64-bit off_t");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return false;
  const bool made = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                    ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  return ::close(fd) == 0 && made;
}

// A file's reported size is no measure of what it holds: a sparse file holds
// "uno due" and then a hole, which reads as NUL bytes, one word or line past
// the scanner's limit. The programs grow their buffers from what they read,
// and read no more than the first 64 KiB. Past 2 GiB and past 4 GiB a file
// also opens on 32-bit targets: a kernel refuses it to a program built with a
// 32-bit off_t (EOVERFLOW), which qemu-user hides.
TEST(Faults, FileMuchLargerThanWhatItHolds) {
  const e2e::TempDir dir;
  const std::string path = dir.path() + "/rado.txt";
  const std::string outputs[] = {"RICERCHE\nparola: due\nrighe [1]\nTESTO\ndue: [1]\nuno: [1]\n",
                                 "[uno due]\n[uno due]\n"};
  constexpr std::uint64_t gib = std::uint64_t{1} << 30;
  for (const std::uint64_t size : {3 * gib, 5 * gib, 200 * gib}) {
    if (!writeSparse(path, "uno due\n", size))
      GTEST_SKIP() << "no sparse file of " << size << " bytes in " << dir.path();
    for (const FileReader &f : fileReaders()) {
      SCOPED_TRACE(f.name + ", " + std::to_string(size / gib) + " GiB");
      FileReader asked = f;
      asked.input = "? due\n";
      expectFileRun(asked, path, f.name == "indicerighe" ? outputs[0] : outputs[1]);
    }
  }
}

// A word that fills a whole 65,535-byte line is the longest the index ever
// holds, and a query finds it; a 65,536-byte line ends the indexing, and a
// query for its word, or for one after it, finds nothing.
TEST(Faults, IndexLinesAtTheLimit) {
  if (!built(PROGRAM_INDICERIGHE))
    GTEST_SKIP() << "indicerighe is left out of this build (CONSOLE_LEAVE_OUT)";
  struct Row {
    std::size_t length;
    std::string out; ///< after the two answers about the long word
  };
  const std::string after = "parola: dopo\nrighe []\nTESTO\nprima: [1]\n";
  const Row rows[] = {
      {65535, "righe [2]\nparola: dopo\nrighe [3]\nTESTO\ndopo: [3]\nprima: [1]\n" +
                  std::string(65535, 'x') + ": [2]\n"},
      {65536, "righe []\n" + after},
  };
  const e2e::TempDir dir;
  for (const Row &row : rows) {
    SCOPED_TRACE("a line of " + std::to_string(row.length) + " bytes");
    const std::string word(row.length, 'x');
    e2e::Options options;
    options.args = {dir.write("righe.txt", "prima\n" + word + "\ndopo\n")};
    options.stdinBytes = "? " + word + "\n? dopo\n";
    options.timeout = patience;
    const e2e::Result r = e2e::run(PROGRAM_INDICERIGHE, options);
    if (!ended(r, 0))
      continue;
    EXPECT_OUTPUT(r.out, "RICERCHE\nparola: " + word + "\n" + row.out);
    EXPECT_EQ(r.err, "");
  }
}

// The white space that ends a word counts with it, all its bytes: the longest
// word that passes is one byte shorter for each byte more of white space. One
// that does not fit ends the list, and cancella works on what stood before it.
TEST(Faults, DeletionWordsAtTheLimit) {
  if (!built(PROGRAM_CANCELLAZIONI))
    GTEST_SKIP() << "cancellazioni is left out of this build (CONSOLE_LEAVE_OUT)";
  struct Row {
    std::string_view space;
    std::size_t longest;
  };
  const Row rows[] = {{" ", 65535}, {"\xC2\xA0", 65534}, {"\xE3\x80\x80", 65533}};
  const e2e::TempDir dir;
  for (const Row &row : rows)
    for (const std::size_t length : {row.longest, row.longest + 1}) {
      SCOPED_TRACE(std::to_string(row.space.size()) + "-byte space, word of " +
                   std::to_string(length));
      const std::string word(length, 'x');
      const std::string path =
          dir.write("parole.txt", "1 uno " + word + std::string(row.space) + "due");
      const e2e::Result r = e2e::run(PROGRAM_CANCELLAZIONI, {path});
      if (!ended(r, 0))
        continue;
      const std::string out = length == row.longest
                                  ? "[1 uno " + word + " due]\n[" + word + " due]\n"
                                  : "[1 uno]\n[]\n";
      EXPECT_OUTPUT(r.out, out);
      EXPECT_EQ(r.err, "");
    }
}

} // namespace
