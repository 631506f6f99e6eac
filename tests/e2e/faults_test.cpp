// Faults that every program must come through the same way: standard streams
// closed at start, a standard output that cannot take the lines, a standard
// input that fails at every read, a file argument that cannot be opened or
// read, and pieces of a file at the scanner's limit. Each kind of fault is one
// table run over every program it applies to.
#include "runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>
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

// The report of the indicerighe fixture: its first three lines. The fourth is
// past the scanner's limit and ends the scan in the middle of the file, so if
// the file ever took descriptor 0 (stdin closed at start) the requests would
// come from the rest of it and show in the output.
constexpr std::string_view indexReport = "TESTO\n"
                                         "Il: [3]\n"
                                         "cane: [1 3]\n"
                                         "dorme.: [3]\n"
                                         "e: [1]\n"
                                         "gatto: [1]\n"
                                         "il: [1 1]\n";

/// Every built program, with the files its run needs written into `dir`.
std::vector<Program> programs(const e2e::TempDir &dir) {
  std::vector<Program> list;
  // Programs that do not read stdin must leave it all where it was.
  const std::string unread = "mai letto\n";
#ifdef PROGRAM_CIFRE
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
#endif
#ifdef PROGRAM_ANDAMENTO
  const std::string fixed = "++-+-+ \nsomma:31\n";
  list.push_back({.name = "andamento",
                  .path = PROGRAM_ANDAMENTO,
                  .args = {},
                  .input = unread,
                  .out = fixed,
                  .outWithout = fixed,
                  .status = 0,
                  .leftover = unread});
#endif
#ifdef PROGRAM_PREPAGATA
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
#endif
#ifdef PROGRAM_CANCELLAZIONI
  const std::string lists = "[uno 2 due tre quattro]\n[uno quattro]\n";
  list.push_back({.name = "cancellazioni",
                  .path = PROGRAM_CANCELLAZIONI,
                  .args = {dir.write("parole.txt", "uno 2 due\ntre quattro\n")},
                  .input = unread,
                  .out = lists,
                  .outWithout = lists,
                  .status = 0,
                  .leftover = unread});
#endif
#ifdef PROGRAM_INDICERIGHE
  const std::string text =
      "il gatto e il cane\n\nIl cane dorme.\n" + std::string(70000, 'x') + "\n? cane\n";
  list.push_back({.name = "indicerighe",
                  .path = PROGRAM_INDICERIGHE,
                  .args = {dir.write("testo.txt", text)},
                  .input = "? cane\n? topo\ncerca il\n",
                  .out = "RICERCHE\n"
                         "parola: cane\n"
                         "righe [1 3]\n"
                         "parola: topo\n"
                         "righe []\n"
                         "richiesta non valida: cerca il\n" +
                         std::string(indexReport),
                  .outWithout = "RICERCHE\n" + std::string(indexReport),
                  .status = 0,
                  .leftover = ""});
#endif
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
        EXPECT_EQ(r.out, c.in ? p.outWithout : p.out);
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

// Lines that go nowhere change nothing else: the program reads exactly as much
// of its input as usual and ends as usual, quietly. Its stdin is a regular
// file, so that a `cat` started after it shows on stderr what it left there.
TEST(Faults, StdoutThatTakesNoLines) {
  struct Sink {
    std::string_view name;
    e2e::Output output;
    std::string path;
    bool ignoreSigpipe;
  };
  const Sink sinks[] = {
      {"closed at start", e2e::Output::closed, "", false},
      {"pipe with no reader, SIGPIPE ignored", e2e::Output::brokenPipe, "", true},
      {"/dev/full", e2e::Output::file, "/dev/full", false},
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
      if (ended(r, p.status)) {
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
    EXPECT_EQ(r.out, p.outWithout);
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
#ifdef PROGRAM_INDICERIGHE
  list.push_back({"indicerighe", PROGRAM_INDICERIGHE, "? cane\n",
                  "RICERCHE\nparola: cane\nrighe []\nTESTO\n"});
#endif
#ifdef PROGRAM_CANCELLAZIONI
  list.push_back({"cancellazioni", PROGRAM_CANCELLAZIONI, "", "[]\n[]\n"});
#endif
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
  EXPECT_EQ(r.out, out);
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
  for (const FileReader &f : fileReaders())
    for (const std::string &path : {file, inside}) {
      SCOPED_TRACE(f.name + ", " + path);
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

// Files of more than 2 GiB and more than 4 GiB are read on 32-bit targets too:
// a kernel refuses them to a program built with a 32-bit off_t, which qemu-user
// hides. A size that memory could never hold is no reason to fail either. The
// hole reads as zero bytes, one piece too long for the scanner, so the words
// before it are all that the program sees.
TEST(Faults, SparseFilesOfManyGibibytes) {
  struct Reader {
    std::string name;
    std::string path;
    std::string text;  ///< at the start of the file
    std::string input; ///< its standard input
    std::string out;
  };
  std::vector<Reader> readers;
#ifdef PROGRAM_INDICERIGHE
  readers.push_back({"indicerighe", PROGRAM_INDICERIGHE, "il gatto\ne il cane\n", "? cane\n",
                     "RICERCHE\nparola: cane\nrighe [2]\nTESTO\n"
                     "cane: [2]\ne: [2]\ngatto: [1]\nil: [1 2]\n"});
#endif
#ifdef PROGRAM_CANCELLAZIONI
  readers.push_back({"cancellazioni", PROGRAM_CANCELLAZIONI, "uno 2 due\ntre quattro\n", "",
                     "[uno 2 due tre quattro]\n[uno quattro]\n"});
#endif
  constexpr std::uint64_t gib = std::uint64_t{1} << 30;
  std::vector<std::uint64_t> sizes = {3 * gib, 5 * gib};
#ifndef __SANITIZE_ADDRESS__
  // More than this machine's memory; AddressSanitizer would say on stderr
  // that it refused the room.
  sizes.push_back(1024 * gib);
#endif
  const e2e::TempDir dir;
  const std::string path = dir.path() + "/rado.txt";
  for (const Reader &reader : readers)
    for (const std::uint64_t size : sizes) {
      SCOPED_TRACE(reader.name + ", " + std::to_string(size / gib) + " GiB");
      if (!writeSparse(path, reader.text, size))
        GTEST_SKIP() << "no sparse file of " << size << " bytes here";
      e2e::Options options;
      options.args = {path};
      options.stdinBytes = reader.input;
      options.timeout = patience;
      const e2e::Result r = e2e::run(reader.path, options);
      if (!ended(r, 0))
        continue;
      EXPECT_EQ(r.out, reader.out);
      EXPECT_EQ(r.err, "");
    }
}

#ifdef PROGRAM_INDICERIGHE
// A word that fills a whole 65,535-byte line is the longest the index ever
// holds, and a query finds it; a 65,536-byte line ends the indexing, and a
// query for its word, or for one after it, finds nothing.
TEST(Faults, IndexLinesAtTheLimit) {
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
    SCOPED_TRACE(row.length);
    const std::string word(row.length, 'x');
    e2e::Options options;
    options.args = {dir.write("righe.txt", "prima\n" + word + "\ndopo\n")};
    options.stdinBytes = "? " + word + "\n? dopo\n";
    options.timeout = patience;
    const e2e::Result r = e2e::run(PROGRAM_INDICERIGHE, options);
    if (!ended(r, 0))
      continue;
    EXPECT_EQ(r.out, "RICERCHE\nparola: " + word + "\n" + row.out);
    EXPECT_EQ(r.err, "");
  }
}
#endif

#ifdef PROGRAM_CANCELLAZIONI
// The white space that ends a word counts with it, all its bytes: the longest
// word that passes is one byte shorter for each byte more of white space. One
// that does not fit ends the list, and cancella works on what stood before it.
TEST(Faults, DeletionWordsAtTheLimit) {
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
      EXPECT_EQ(r.out, out);
      EXPECT_EQ(r.err, "");
    }
}
#endif

} // namespace
