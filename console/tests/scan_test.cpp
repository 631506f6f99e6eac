#include "console/scan.h"

#include "console/utf8.h"

#include "faulty_read.h" // read(2) that fails where a test says
#include "fixtures.h"    // files and pipes holding given bytes, the 25 white-space characters

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sched.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using console::FileScanner;
using console::OwnedFile;
using console::ScanMode;
using Pieces = std::vector<std::string>;

using fixtures::fileHolding;
using fixtures::Pipe;
using fixtures::writeAll;

// Every piece through the view variant, then a check that the scan stays over.
Pieces scanViews(int fd, ScanMode mode) {
  FileScanner scanner(fd, mode);
  Pieces pieces;
  for (std::string_view piece; scanner.nextPiece(piece);)
    pieces.emplace_back(piece);
  std::string_view again;
  EXPECT_FALSE(scanner.nextPiece(again));
  EXPECT_FALSE(scanner.nextPiece(again));
  return pieces;
}

// The pieces of a lines-mode scan taken through nextLines, each run of
// lines cut at its line ends and each line less a last CR. Only the last run
// may lack a line end, and the scan stays over after it.
Pieces scanRuns(int fd) {
  FileScanner scanner(fd, ScanMode::lines);
  Pieces pieces;
  bool unended = false;
  for (std::string_view run; scanner.nextLines(run);) {
    EXPECT_FALSE(run.empty());
    EXPECT_FALSE(unended) << "a run after a line without its line end";
    for (std::size_t start = 0; start < run.size();) {
      std::size_t end = run.find('\n', start);
      unended = end == std::string_view::npos;
      if (unended)
        end = run.size();
      std::string_view line = run.substr(start, end - start);
      if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
      pieces.emplace_back(line);
      start = end + 1;
    }
  }
  std::string_view again;
  EXPECT_FALSE(scanner.nextLines(again));
  EXPECT_FALSE(scanner.nextPiece(again));
  return pieces;
}

// Scans a file holding `content` through both variants of nextPiece, and in
// lines mode through nextLines too, which must all agree, and returns the
// pieces.
Pieces scan(std::string_view content, ScanMode mode) {
  const OwnedFile forViews = fileHolding(content);
  const Pieces pieces = scanViews(forViews.fd(), mode);
  const OwnedFile forCopies = fileHolding(content);
  FileScanner scanner(forCopies.fd(), mode);
  Pieces copies;
  for (std::string piece; scanner.nextPiece(piece);)
    copies.push_back(piece);
  EXPECT_EQ(copies, pieces);
  if (mode == ScanMode::lines) {
    const OwnedFile forRuns = fileHolding(content);
    EXPECT_TRUE(scanRuns(forRuns.fd()) == pieces);
  }
  return pieces;
}

// Long pieces shown by their length and ends, so that a failure stays readable.
std::vector<std::string> summary(const Pieces &pieces) {
  std::vector<std::string> shown;
  for (const std::string &piece : pieces)
    shown.push_back(piece.size() <= 40
                        ? piece
                        : std::to_string(piece.size()) + " bytes: " + piece.substr(0, 8) + "..." +
                              piece.substr(piece.size() - 8));
  return shown;
}

std::string xs(std::size_t count) { return std::string(count, 'x'); }

// Close to white space, or starting like it, and none of it.
constexpr std::string_view nearMisses[] = {
    "\xE2\x80\x8B", // U+200B zero width space
    "\xE1\xA0\x8E", // U+180E mongolian vowel separator
    "\xEF\xBB\xBF", // U+FEFF byte order mark
    "\xC2\x84",     // U+0084, next to U+0085
    "\xE2\x80\xB0", // U+2030, next to U+202F
    "\xE3\x80\x81", // U+3001, next to U+3000
    "\xE1\x9A\x81", // U+1681, next to U+1680
    "\xC2",         // lone lead of U+0085 / U+00A0
    "\xE2\x80",     // U+2000 without its third byte
    "\xC0\xA0",     // overlong blank
    "\xE0\x80\xA0", // overlong blank, three bytes
    "\x1F",         // control below tab
    "\x85",         // the second byte of U+0085 alone
    "\xA0",         // Latin-1 no-break space, not UTF-8
};

struct ScanCase {
  std::string_view name;
  std::string content;
  Pieces lines;
  Pieces words;
};

TEST(FileScanner, PiecesByLinesAndByWords) {
  const ScanCase cases[] = {
      {"line ends mixed", "uno\r\ndue\n\ntre", {"uno", "due", "", "tre"}, {"uno", "due", "tre"}},
      {"only a line end", "\n", {""}, {}},
      {"empty file", "", {}, {}},
      {"two empty lines", "\n\n", {"", ""}, {}},
      {"no piece after the last line end", "due\n", {"due"}, {"due"}},
      {"only CR before LF dropped", "a\rb\r\r\n\rx\n", {"a\rb\r", "\rx"}, {"a", "b", "x"}},
      {"CR at the very end dropped", "uno\ntre\r", {"uno", "tre"}, {"uno", "tre"}},
      {"CR alone", "\r", {""}, {}},
      {"empty CRLF line", "a\n\r\n", {"a", ""}, {"a"}},
      {"white space kept in lines", " \tuno  due\t\n", {" \tuno  due\t"}, {"uno", "due"}},
      {"runs of white space",
       "\t\t uno \x0B\x0C due   ",
       {"\t\t uno \x0B\x0C due   "},
       {"uno", "due"}},
      {"invalid UTF-8 unchanged",
       "caf\xE9 \xFF\xC0\n\xED\xA0\x80 \xF4\x90\x80\x80",
       {"caf\xE9 \xFF\xC0", "\xED\xA0\x80 \xF4\x90\x80\x80"},
       {"caf\xE9", "\xFF\xC0", "\xED\xA0\x80", "\xF4\x90\x80\x80"}},
      {"multi-byte white space in lines",
       "uno\xE3\x80\x80tre\n",
       {"uno\xE3\x80\x80tre"},
       {"uno", "tre"}},
      {"invalid lead before white space",
       "u\xC2\xC2\xA0v\xE2\xE2\x80\xA8w",
       {"u\xC2\xC2\xA0v\xE2\xE2\x80\xA8w"},
       {"u\xC2", "v\xE2", "w"}},
      {"cut sequence at the end", "uno \xE3\x80", {"uno \xE3\x80"}, {"uno", "\xE3\x80"}},
  };
  for (const ScanCase &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scan(c.content, ScanMode::lines), c.lines);
    EXPECT_EQ(scan(c.content, ScanMode::words), c.words);
  }
}

TEST(FileScanner, EveryWhiteSpaceCharacterSeparatesWords) {
  for (const std::string_view space : fixtures::whiteSpaceCharacters) {
    SCOPED_TRACE(testing::PrintToString(std::string(space)));
    const std::string text = std::string(space) + "uno" + std::string(space) + "due" +
                             std::string(space) + std::string(space);
    EXPECT_EQ(scan(text, ScanMode::words), (Pieces{"uno", "due"}));
    EXPECT_EQ(console::splitFields(text), (Pieces{"uno", "due"}));
  }
}

TEST(FileScanner, NearMissesDoNotSeparateWords) {
  for (const std::string_view nearMiss : nearMisses) {
    SCOPED_TRACE(testing::PrintToString(std::string(nearMiss)));
    const std::string inside = "uno" + std::string(nearMiss) + "due";
    EXPECT_EQ(scan(inside + " tre", ScanMode::words), (Pieces{inside, "tre"}));
    EXPECT_EQ(console::splitFields(inside + " tre"), (Pieces{inside, "tre"}));
    const std::string atEnd = "tre uno" + std::string(nearMiss);
    EXPECT_EQ(scan(atEnd, ScanMode::words), (Pieces{"tre", "uno" + std::string(nearMiss)}));
    EXPECT_EQ(console::splitFields(atEnd), (Pieces{"tre", "uno" + std::string(nearMiss)}));
  }
}

struct LimitCase {
  std::string_view name;
  ScanMode mode;
  std::string rest; // what follows a first short line
  Pieces expected;  // the pieces after that first line
};

// The long piece comes second, so that it starts inside a half-used buffer; a
// piece after it must vanish with it when it does not fit.
TEST(FileScanner, LengthLimitCountsThePieceWithWhatEndsIt) {
  const LimitCase cases[] = {
      {"line and LF", ScanMode::lines, xs(65535) + "\npoi", {xs(65535), "poi"}},
      {"line and LF, one over", ScanMode::lines, xs(65536) + "\npoi", {}},
      {"last line", ScanMode::lines, xs(65535), {xs(65535)}},
      {"last line, one over", ScanMode::lines, xs(65536), {}},
      {"last line and LF", ScanMode::lines, xs(65535) + "\n", {xs(65535)}},
      {"last line and LF, one over", ScanMode::lines, xs(65536) + "\n", {}},
      {"dropped CR counts", ScanMode::lines, xs(65534) + "\r\npoi", {xs(65534), "poi"}},
      {"dropped CR counts, one over", ScanMode::lines, xs(65535) + "\r\npoi", {}},
      {"last line with CR", ScanMode::lines, xs(65534) + "\r", {xs(65534)}},
      {"last line with CR, one over", ScanMode::lines, xs(65535) + "\r", {}},
      {"line far over", ScanMode::lines, xs(300000) + "\npoi\n", {}},
      {"word and blank", ScanMode::words, xs(65535) + " poi", {xs(65535), "poi"}},
      {"word and blank, one over", ScanMode::words, xs(65536) + " poi", {}},
      {"word and LF", ScanMode::words, xs(65535) + "\npoi", {xs(65535), "poi"}},
      {"last word", ScanMode::words, xs(65535), {xs(65535)}},
      {"last word, one over", ScanMode::words, xs(65536), {}},
      {"word and U+0085", ScanMode::words, xs(65534) + "\xC2\x85poi", {xs(65534), "poi"}},
      {"word and U+0085, one over", ScanMode::words, xs(65535) + "\xC2\x85poi", {}},
      {"word and U+00A0", ScanMode::words, xs(65534) + "\xC2\xA0poi", {xs(65534), "poi"}},
      {"word and U+00A0, one over", ScanMode::words, xs(65535) + "\xC2\xA0poi", {}},
      {"word and U+3000", ScanMode::words, xs(65533) + "\xE3\x80\x80poi", {xs(65533), "poi"}},
      {"word and U+3000, one over", ScanMode::words, xs(65534) + "\xE3\x80\x80poi", {}},
      {"word and U+2028", ScanMode::words, xs(65533) + "\xE2\x80\xA8poi", {xs(65533), "poi"}},
      {"word and U+2028, one over", ScanMode::words, xs(65534) + "\xE2\x80\xA8poi", {}},
      // A lead byte at the end of the file is part of the last word.
      {"last word ending in a lead byte",
       ScanMode::words,
       xs(65534) + "\xE3",
       {xs(65534) + "\xE3"}},
      {"last word ending in a cut sequence", ScanMode::words, xs(65534) + "\xE3\x80", {}},
      // A lead that the next byte does not continue is a character of the
      // word, and the blank after it fills the buffer to the last byte.
      {"word ending in a lead byte, then a blank",
       ScanMode::words,
       xs(65534) + "\xE3\x0Cpoi",
       {xs(65534) + "\xE3", "poi"}},
      {"word ending in a lead byte, then a blank, one over",
       ScanMode::words,
       xs(65535) + "\xE3\x0Cpoi",
       {}},
      {"word ending in two lead bytes, then a blank",
       ScanMode::words,
       xs(65533) + "\xC2\xE2 poi",
       {xs(65533) + "\xC2\xE2", "poi"}},
      {"word far over", ScanMode::words, xs(300000) + " poi", {}},
      // White space between words does not count, however long.
      {"long blanks",
       ScanMode::words,
       std::string(1 << 20, ' ') + xs(65535) + " poi",
       {xs(65535), "poi"}},
  };
  for (const LimitCase &c : cases) {
    SCOPED_TRACE(c.name);
    Pieces expected{"prima"};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    const Pieces pieces = scan("prima\n" + c.rest, c.mode);
    EXPECT_EQ(summary(pieces), summary(expected));
    EXPECT_TRUE(pieces == expected);
  }
}

// A first read takes 4,096 bytes of a regular file, so a character placed
// across that boundary arrives in two reads.
TEST(FileScanner, CharacterAcrossTheFirstBlockBoundary) {
  constexpr std::size_t block = 4096;
  for (const std::string_view space : {"\xC2\xA0", "\xE2\x80\xA8", "\xE3\x80\x80", "\r\n"}) {
    for (std::size_t before = 1; before < space.size(); ++before) {
      SCOPED_TRACE(testing::PrintToString(std::string(space)) + " with " + std::to_string(before) +
                   " byte(s) in the first block");
      const std::size_t start = block - before;
      const std::string afterWord = xs(start) + std::string(space) + "poi";
      EXPECT_EQ(scan(afterWord, ScanMode::words), (Pieces{xs(start), "poi"}));
      std::string amongBlanks = "x";
      amongBlanks.append(start - 1, ' ').append(space).append("poi");
      EXPECT_EQ(scan(amongBlanks, ScanMode::words), (Pieces{"x", "poi"}));
      if (space == "\r\n") {
        EXPECT_EQ(scan(afterWord, ScanMode::lines), (Pieces{xs(start), "poi"}));
      }
    }
  }
  // Not white space, though it starts like it: one word across the boundary.
  const std::string nearMiss = xs(block - 1) + "\xE2\x80\x8Bpoi";
  EXPECT_EQ(scan(nearMiss, ScanMode::words), (Pieces{nearMiss}));
  // White space of every length, over many blocks and at every offset.
  std::string mixed = "uno";
  for (int i = 0; i < 5000; ++i)
    mixed += "\xE3\x80\x80 \t\xC2\xA0\xE2\x80\x8A";
  mixed += "due";
  EXPECT_EQ(scan(mixed, ScanMode::words), (Pieces{"uno", "due"}));
}

off_t offset(int fd) { return ::lseek(fd, 0, SEEK_CUR); }

// The file offset tells how much the scanner has read, and so how much of the
// file it holds beyond what it has handed over.
TEST(FileScanner, HoldsNoMoreThanItsBuffer) {
  std::string shortLines;
  for (int i = 0; i < 20000; ++i)
    shortLines += "riga\n";
  {
    SCOPED_TRACE("short lines keep the first block");
    const OwnedFile file = fileHolding(shortLines);
    FileScanner scanner(file.fd(), ScanMode::lines);
    off_t handedOver = 0;
    for (std::string_view piece; scanner.nextPiece(piece);) {
      handedOver += static_cast<off_t>(piece.size() + 1);
      ASSERT_LE(offset(file.fd()) - handedOver, 4096);
    }
    EXPECT_EQ(handedOver, static_cast<off_t>(shortLines.size()));
  }
  {
    SCOPED_TRACE("runs of short lines keep the first block too");
    const OwnedFile file = fileHolding(shortLines);
    FileScanner scanner(file.fd(), ScanMode::lines);
    off_t handedOver = 0;
    for (std::string_view run; scanner.nextLines(run);) {
      handedOver += static_cast<off_t>(run.size());
      ASSERT_EQ(run.back(), '\n');
      ASSERT_LE(offset(file.fd()) - handedOver, 4096);
    }
    EXPECT_EQ(handedOver, static_cast<off_t>(shortLines.size()));
  }
  for (const ScanMode mode : {ScanMode::lines, ScanMode::words}) {
    SCOPED_TRACE(mode == ScanMode::lines ? "an endless line" : "an endless word");
    const OwnedFile file = fileHolding("prima\n" + xs(2'000'000));
    EXPECT_EQ(scanViews(file.fd(), mode), Pieces{"prima"});
    // It must read 65,535 bytes of the long piece to know that it does not fit.
    EXPECT_GE(offset(file.fd()), 6 + 65535);
    EXPECT_LE(offset(file.fd()), 6 + 65536);
  }
  {
    SCOPED_TRACE("an endless line after a run");
    std::string endless = "prima\n";
    endless.append(2'000'000, 'x');
    const OwnedFile file = fileHolding(endless);
    EXPECT_EQ(scanRuns(file.fd()), Pieces{"prima"});
    EXPECT_GE(offset(file.fd()), 6 + 65535);
    EXPECT_LE(offset(file.fd()), 6 + 65536);
  }
}

TEST(FileScanner, DirectoryGivesNoPiece) {
  std::string path = fixtures::temporaryPattern("scan_test_dir_");
  ASSERT_NE(::mkdtemp(path.data()), nullptr);
  for (const ScanMode mode : {ScanMode::lines, ScanMode::words}) {
    const OwnedFile directory = OwnedFile::openForReading(path.c_str());
    ASSERT_TRUE(directory.isOpen());
    EXPECT_EQ(scanViews(directory.fd(), mode), Pieces{});
  }
  ::rmdir(path.c_str());
}

// Writes each chunk only once the pipe is empty, so that every read of the
// scanner returns exactly one chunk, however short. A scan that stops reading
// too early fails its expectations instead of hanging the writer. `runs`:
// through nextLines, in lines mode.
Pieces scanChunks(const std::vector<std::string> &chunks, ScanMode mode, bool runs = false) {
  Pipe pipe;
  std::atomic<bool> scanned = false;
  std::thread writer([&] {
    for (const std::string &chunk : chunks) {
      for (int queued = 1;
           !scanned && ::ioctl(pipe.reader(), FIONREAD, &queued) == 0 && queued > 0;)
        ::sched_yield();
      if (scanned)
        break;
      writeAll(pipe.writer(), chunk);
    }
    pipe.closeWriter();
  });
  Pieces pieces = runs ? scanRuns(pipe.reader()) : scanViews(pipe.reader(), mode);
  scanned = true;
  writer.join();
  return pieces;
}

struct ChunkCase {
  std::string_view name;
  std::vector<std::string> chunks;
  Pieces lines;
  Pieces words;
};

TEST(FileScanner, PipeWithShortReads) {
  const ChunkCase cases[] = {
      {"white space cut by reads",
       {"uno\xE3", "\x80", "\x80sei\xC2", "\xA0tre\r", "\nquattro"},
       {"uno\xE3\x80\x80sei\xC2\xA0tre", "quattro"},
       {"uno", "sei", "tre", "quattro"}},
      {"line ends cut by reads", {"a\r", "\n", "\r", "\n", "b"}, {"a", "", "b"}, {"a", "b"}},
      {"a piece from many reads", {"u", "n", "o\n", "d", "ue"}, {"uno", "due"}, {"uno", "due"}},
      {"near miss cut by reads",
       {"u\xE2", "\x80", "\x8Bv w"},
       {"u\xE2\x80\x8Bv w"},
       {"u\xE2\x80\x8Bv", "w"}},
      {"a piece longer than the first buffer",
       {xs(3000), xs(3000), xs(3000) + "\n", "fine"},
       {xs(9000), "fine"},
       {xs(9000), "fine"}},
  };
  for (const ChunkCase &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summary(scanChunks(c.chunks, ScanMode::lines)), summary(c.lines));
    EXPECT_EQ(summary(scanChunks(c.chunks, ScanMode::lines, true)), summary(c.lines));
    EXPECT_EQ(summary(scanChunks(c.chunks, ScanMode::words)), summary(c.words));
  }
}

struct FailureCase {
  std::string_view name;
  ScanMode mode;
  std::string bytes; // read before the read fails
  Pieces expected;
};

// A read that fails with EIO (the fuzz support's stand-in for read(2)) once
// the bytes of the case have been read, and only that once: a real failure
// after some bytes, after which the file could be read again.
TEST(FileScanner, ReadFailureEndsTheScanAfterTheBytesReadSoFar) {
  const FailureCase cases[] = {
      {"cut line", ScanMode::lines, "uno\ndu", {"uno", "du"}},
      {"cut line with CR", ScanMode::lines, "uno\ndue\r", {"uno", "due"}},
      {"after a line end", ScanMode::lines, "uno\n", {"uno"}},
      {"no byte, by lines", ScanMode::lines, "", {}},
      {"cut word", ScanMode::words, "uno du", {"uno", "du"}},
      {"after white space", ScanMode::words, "uno \t", {"uno"}},
      {"cut white space", ScanMode::words, "uno \xE3\x80", {"uno", "\xE3\x80"}},
      {"no byte, by words", ScanMode::words, "", {}},
  };
  for (const FailureCase &c : cases) {
    SCOPED_TRACE(c.name);
    const OwnedFile file = fileHolding(c.bytes + "poi\n");
    fuzz::readPlan = {};
    fuzz::readPlan.fd = file.fd();
    fuzz::readPlan.failAt = c.bytes.size();
    fuzz::readPlan.failOnce = true;
    FileScanner scanner(file.fd(), c.mode);
    Pieces pieces;
    for (std::string piece; scanner.nextPiece(piece);)
      pieces.push_back(piece);
    EXPECT_EQ(pieces, c.expected);
    EXPECT_EQ(fuzz::readPlan.failures, 1u);
    // The scan is over, even though the file could now be read.
    std::string piece;
    EXPECT_FALSE(scanner.nextPiece(piece));
    if (c.mode == ScanMode::lines) {
      ::lseek(file.fd(), 0, SEEK_SET);
      fuzz::readPlan = {};
      fuzz::readPlan.fd = file.fd();
      fuzz::readPlan.failAt = c.bytes.size();
      fuzz::readPlan.failOnce = true;
      EXPECT_EQ(scanRuns(file.fd()), c.expected) << "through nextLines";
      EXPECT_EQ(fuzz::readPlan.failures, 1u);
    }
    fuzz::readPlan = {};
  }
}

// A non-blocking pipe with nothing in it yet is waited for, not taken as a
// failure or as the end: every piece that comes later is handed over.
TEST(FileScanner, NonBlockingPipeIsWaitedFor) {
  for (const ScanMode mode : {ScanMode::lines, ScanMode::words}) {
    SCOPED_TRACE(mode == ScanMode::lines ? "lines" : "words");
    Pipe pipe;
    ASSERT_EQ(::fcntl(pipe.reader(), F_SETFL, O_NONBLOCK), 0);
    std::thread writer([&pipe] {
      for (const std::string_view chunk : {"uno\ndu", "e\n", "tre"}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        writeAll(pipe.writer(), chunk);
      }
      pipe.closeWriter();
    });
    FileScanner scanner(pipe.reader(), mode);
    Pieces pieces;
    for (std::string piece; scanner.nextPiece(piece);)
      pieces.push_back(piece);
    writer.join();
    EXPECT_EQ(pieces, (Pieces{"uno", "due", "tre"}));
  }
}

struct SplitCase {
  std::string_view name;
  std::string text;
  Pieces words;
};

TEST(SplitFields, WordsWithTheirBytesUnchanged) {
  const SplitCase cases[] = {
      {"blanks and tab", "  uno\tdue ", {"uno", "due"}},
      {"empty", "", {}},
      {"only white space", " \t\n\xE3\x80\x80\xC2\xA0", {}},
      {"one word", "uno", {"uno"}},
      {"single bytes", "a b", {"a", "b"}},
      {"mixed runs", "\xE3\x80\x80uno\xC2\xA0\r\n\xC2\x85tre\xE2\x80\xA9", {"uno", "tre"}},
      {"accented words", "perch\xC3\xA9 citt\xC3\xA0", {"perch\xC3\xA9", "citt\xC3\xA0"}},
      {"invalid bytes", "caf\xE9 \xFF \x80\x80", {"caf\xE9", "\xFF", "\x80\x80"}},
      {"cut white space at the end", "uno\xE3\x80", {"uno\xE3\x80"}},
      {"lone lead at the end", "uno \xC2", {"uno", "\xC2"}},
      {"invalid lead before white space", "u\xC2\xC2\xA0v", {"u\xC2", "v"}},
      {"leads that start no white space",
       "\xE2\xE2\n\x01\xE2Q\x01\x80Q\xE2",
       {"\xE2\xE2", "\x01\xE2Q\x01\x80Q\xE2"}},
  };
  for (const SplitCase &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(console::splitFields(c.text), c.words);
    std::vector<std::string_view> views{"left", "over"};
    console::splitFields(c.text, views);
    ASSERT_EQ(views.size(), c.words.size());
    for (std::size_t i = 0; i < views.size(); ++i) {
      EXPECT_EQ(views[i], c.words[i]);
      // Views into the text itself, not into a copy.
      EXPECT_GE(views[i].data(), c.text.data());
      EXPECT_LE(views[i].data() + views[i].size(), c.text.data() + c.text.size());
    }
  }
}

// Both overloads of splitFields and a words-mode scan of the same bytes; the
// views must stand where their words stand in the text.
void expectWords(const std::string &text, const Pieces &expected) {
  EXPECT_EQ(summary(console::splitFields(text)), summary(expected));
  std::vector<std::string_view> views{"left", "over"};
  console::splitFields(text, views);
  ASSERT_EQ(views.size(), expected.size());
  std::size_t searched = 0;
  for (std::size_t i = 0; i < views.size(); ++i) {
    EXPECT_EQ(views[i], expected[i]);
    const std::size_t at = text.find(expected[i], searched);
    EXPECT_EQ(views[i].data(), text.data() + at);
    searched = at + expected[i].size();
  }
  EXPECT_EQ(summary(scan(text, ScanMode::words)), summary(expected));
}

// Words are found by blocks of bytes, so what matters is where a word or a
// white-space character falls against the block edges: every offset over
// the first 130 bytes passes at least two of them.
TEST(SplitFields, WordsAndWhiteSpaceAcrossBlockEdges) {
  constexpr std::string_view spaces[] = {
      " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (std::size_t before = 0; before <= 130; ++before) {
    for (const std::string_view space : spaces) {
      SCOPED_TRACE(std::to_string(before) + " bytes, then " +
                   testing::PrintToString(std::string(space)));
      const std::string sp(space);
      Pieces expected;
      if (before > 0)
        expected.push_back(xs(before));
      expected.push_back("poi");
      expectWords(xs(before) + sp + "poi", expected);
      // The same white space twice in a row is one separator.
      expectWords(xs(before) + sp + sp + "poi", expected);
    }
  }
}

// Leads that also begin white space, in characters that are not: each stays
// inside its word wherever it falls.
TEST(SplitFields, LeadsOfOtherCharactersStayInTheirWord) {
  constexpr std::string_view letters[] = {
      "\xC3\xA0",     // à, whose second byte is that of U+00A0
      "\xE2\x80\x99", // ’, the typographic apostrophe
      "\xC2\xAB",     // «
      "\xE2\x80\x8B", // U+200B, next to U+200A
      "\xE3\x81\x82", // あ
      "\xE1\x9A\x81", // U+1681, next to U+1680
  };
  for (std::size_t before = 0; before <= 70; ++before) {
    for (const std::string_view letter : letters) {
      SCOPED_TRACE(std::to_string(before) + " bytes, then " +
                   testing::PrintToString(std::string(letter)));
      const std::string word = xs(before) + std::string(letter) + "poi";
      expectWords(word + " " + word, {word, word});
    }
  }
}

// Texts ending at, just before and just after a block edge, in a word, in
// white space and in a sequence cut short.
TEST(SplitFields, TextsEndingAroundBlockEdges) {
  for (const std::size_t size :
       {1u, 2u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 127u, 128u, 129u}) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    expectWords(xs(size), {xs(size)});
    Pieces ending = size > 1 ? Pieces{xs(size - 1)} : Pieces{};
    expectWords(" " + xs(size - 1), ending);
    expectWords(xs(size - 1) + " ", ending);
    expectWords(xs(size - 1) + "\xC2", {xs(size - 1) + "\xC2"});
    if (size >= 2) {
      ending = size > 2 ? Pieces{xs(size - 2)} : Pieces{};
      expectWords(xs(size - 2) + "\xC2\xA0", ending);
      expectWords(xs(size - 2) + "\xE3\x80", {xs(size - 2) + "\xE3\x80"});
    }
    if (size >= 3) {
      ending = size > 3 ? Pieces{xs(size - 3)} : Pieces{};
      expectWords(xs(size - 3) + "\xE2\x80\xA9", ending);
    }
    // One-letter words, every other byte a blank.
    std::string alternating;
    Pieces letters;
    for (std::size_t i = 0; i < size; ++i)
      alternating += i % 2 == 0 ? 'a' : ' ';
    letters.assign((size + 1) / 2, "a");
    expectWords(alternating, letters);
  }
}

// Every byte value at every position of two blocks: only the six ASCII white
// bytes split; any other byte alone is part of the word around it.
TEST(SplitFields, EveryByteValueAtEveryOffset) {
  for (unsigned value = 0; value < 256; ++value) {
    const char byte = static_cast<char>(value);
    const bool white = value == 0x20 || (value >= 0x09 && value <= 0x0D);
    for (std::size_t before = 0; before < 70; ++before) {
      SCOPED_TRACE(std::to_string(value) + " after " + std::to_string(before) + " bytes");
      const std::string text = xs(before) + byte + "y";
      Pieces expected;
      if (!white)
        expected.push_back(text);
      else if (before > 0)
        expected = {xs(before), "y"};
      else
        expected = {"y"};
      ASSERT_EQ(console::splitFields(text), expected);
    }
  }
}

} // namespace

namespace {

// Character by character, the plain way: decode, test, collect.
Pieces wordsOneCharacterAtATime(std::string_view text) {
  Pieces words;
  std::string word;
  for (std::size_t i = 0; i < text.size();) {
    const console::CodePoint c = console::decodeUtf8(text, i);
    if (c.valid && console::isWhiteSpace(c.value)) {
      if (!word.empty())
        words.push_back(word);
      word.clear();
    } else {
      word.append(text.substr(i, c.length));
    }
    i += c.length;
  }
  if (!word.empty())
    words.push_back(word);
  return words;
}

// Random texts from pieces that tend to trip a scan that skips ahead by blocks:
// white space, near misses, accented letters and stray bytes.
std::string randomText(std::mt19937 &random, std::size_t pieces) {
  static const std::vector<std::string> alphabet = [] {
    std::vector<std::string> all{"a",
                                 "bc",
                                 "defghijkl",
                                 "\xC3\xA9",
                                 "\xC3",
                                 "\x80",
                                 "\xFF",
                                 std::string(1, '\0'),
                                 "\x1F",
                                 "!",
                                 "\xF0\x9F\x98\x80",
                                 "\xE2",
                                 "\xE3\x80"};
    all.insert(all.end(), std::begin(fixtures::whiteSpaceCharacters),
               std::end(fixtures::whiteSpaceCharacters));
    all.insert(all.end(), std::begin(nearMisses), std::end(nearMisses));
    return all;
  }();
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string text;
  for (std::size_t i = 0; i < pieces; ++i)
    text += alphabet[pick(random)];
  return text;
}

TEST(SplitFields, AgreesWithDecodingEveryCharacter) {
  std::mt19937 random(2024);
  std::uniform_int_distribution<std::size_t> length(0, 40);
  std::string all;
  for (int i = 0; i < 3000; ++i) {
    const std::string text = randomText(random, length(random));
    SCOPED_TRACE(testing::PrintToString(text));
    ASSERT_EQ(console::splitFields(text), wordsOneCharacterAtATime(text));
    all += text;
  }
  // The same bytes as one file: block boundaries fall anywhere.
  EXPECT_TRUE(scan(all, ScanMode::words) == wordsOneCharacterAtATime(all));
}

} // namespace
