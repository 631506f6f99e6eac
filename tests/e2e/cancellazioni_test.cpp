/*
 * Runs PROGRAM on a file of words and checks the two lines it prints: the words as read, and what
 * is left once the number words among them have acted. With positions counted from 0, a number n
 * at position i makes the result go on from word i + n + 1 of the file, so n >= 0 drops the number
 * and n words after it, while n below -1 repeats earlier words. Most tests are tables of Case rows
 * passed through expectLines; the rest cover arguments, unreadable paths and a stored example.
 */
#include "checks.h"
#include "runner.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// Both expected lines are held without their line feed, which expectLines adds.
struct Case {
  std::string contents; // of the file
  std::string first;    // the word list
  std::string second;   // what cancella leaves
};

// Runs the program on a file holding `contents` and checks both lines.
void expectLines(const e2e::TempDir &dir, const Case &c) {
  SCOPED_TRACE("file " + e2e::quoted(c.contents));
  // Every case writes the same file name, so within a shared directory each write has to replace
  // the text of the case before.
  const e2e::Result r = e2e::run(PROGRAM, {dir.write("parole.txt", c.contents)});
  EXPECT_OUTPUT(r.out, c.first + "\n" + c.second + "\n");
  e2e::expectCleanEnd(r);
}

// In "a b -3 d" the number is at position 2, so the result keeps "a b" and goes on from 2 - 3 + 1
// = 0, giving "a b a b -3 d": the -3 does not act again when it is repeated. A -1 goes on from
// itself and changes nothing. A word outside the signed 64-bit range is plain text.
TEST(Cancellazioni, EachCountRemovesItselfAndTheWordsItCounts) {
  const Case cases[] = {
      {"uno 2 due tre quattro", "[uno 2 due tre quattro]", "[uno quattro]"},
      {"a 0 b", "[a 0 b]", "[a b]"},
      {"x 5 y", "[x 5 y]", "[x]"},
      {"3", "[3]", "[]"},
      {"a -1 b", "[a -1 b]", "[a -1 b]"},
      {"a b -3 d", "[a b -3 d]", "[a b a b -3 d]"},
      {"a 1 b -2 d", "[a 1 b -2 d]", "[a b -2 d]"},
      {"a 1 b 1 d e", "[a 1 b 1 d e]", "[a e]"},
      {"a b 0", "[a b 0]", "[a b]"},
      {"a 2 3", "[a 2 3]", "[a]"},               // the walk stops before the 3
      {"a 5 b 0 -9 c", "[a 5 b 0 -9 c]", "[a]"}, // no count after the stop acts
      {"a +1 b d", "[a +1 b d]", "[a d]"},
      {"- 1 a", "[- 1 a]", "[-]"},
      {"a 007 b", "[a 007 b]", "[a]"},
      {"a -0 b", "[a -0 b]", "[a b]"},
      {"ciao mondo", "[ciao mondo]", "[ciao mondo]"},
      {"1_000 x 9223372036854775808 y", "[1_000 x 9223372036854775808 y]",
       "[1_000 x 9223372036854775808 y]"},
      {"-9223372036854775809 x", "[-9223372036854775809 x]", "[-9223372036854775809 x]"},
      // Not number words: signs alone or doubled, other bases, points,
      // letters, digits from outside ASCII (Arabic-Indic one, full-width one).
      {"+ - ++2 +-2 -+2 --2 0x1 1.5 1e3 2a \xD9\xA1 \xEF\xBC\x91 x",
       "[+ - ++2 +-2 -+2 --2 0x1 1.5 1e3 2a \xD9\xA1 \xEF\xBC\x91 x]",
       "[+ - ++2 +-2 -+2 --2 0x1 1.5 1e3 2a \xD9\xA1 \xEF\xBC\x91 x]"},
      {"", "[]", "[]"},
      {" \n\t \n", "[]", "[]"},
  };
  const e2e::TempDir dir;
  for (const Case &c : cases)
    expectLines(dir, c);
}

// The second text is cut into two literals because a hex escape takes in every hex digit that
// follows: the 1 would otherwise become part of \xA0.
TEST(Cancellazioni, WordsOfAllLinesFormOneList) {
  const e2e::TempDir dir;
  expectLines(dir, {"uno 2\ndue\r\n\ntre\tquattro\n", "[uno 2 due tre quattro]", "[uno quattro]"});
  // A no-break space (U+00A0) and an ideographic space (U+3000) separate too;
  // a byte that is not UTF-8 stays in its word unchanged.
  expectLines(dir, {"a\xC2\xA0"
                    "1\xE3\x80\x80x caf\xE9",
                    "[a 1 x caf\xE9]", "[a caf\xE9]"});
}

// Read as octal, 010 would be 8 and leave p9, p10 and p11.
TEST(Cancellazioni, LeadingZerosCountInBaseTen) {
  const e2e::TempDir dir;
  expectLines(dir, {"a 010 p1 p2 p3 p4 p5 p6 p7 p8 p9 p10 p11",
                    "[a 010 p1 p2 p3 p4 p5 p6 p7 p8 p9 p10 p11]", "[a p11]"});
}

// In "a 2 -5 b c" the 2 at position 1 resumes at 1 + 2 + 1 = 4, the word c, so the -5 at position
// 2 is passed over and never acts.
TEST(Cancellazioni, NumberWordsInsideARemovedStretchDoNothing) {
  const Case cases[] = {
      {"a 1 2 b", "[a 1 2 b]", "[a b]"},
      {"a 1 3", "[a 1 3]", "[a]"},             // resume position equal to len
      {"a 2 -5 b c", "[a 2 -5 b c]", "[a c]"}, // would bring back words before it
      {"a 3 0 0 b c", "[a 3 0 0 b c]", "[a c]"},
      {"a 2 3 b c d e", "[a 2 3 b c d e]", "[a c d e]"}, // would stretch the removal
  };
  const e2e::TempDir dir;
  for (const Case &c : cases)
    expectLines(dir, c);
}

// A resume position below 0 is taken as 0. In "a 0 b -10 c" the 0 leaves "a b", then the -10 at
// position 3 gives 3 - 10 + 1 = -6 and the file's words are repeated from the first, including the
// 0 already removed.
TEST(Cancellazioni, ACountCannotReachBackBeforeTheFirstWord) {
  const Case cases[] = {
      {"a -3", "[a -3]", "[a a -3]"},
      {"-5", "[-5]", "[-5]"},
      {"a b -100 c", "[a b -100 c]", "[a b a b -100 c]"},
      {"a 0 b -10 c", "[a 0 b -10 c]", "[a b a 0 b -10 c]"},
      {"a -9223372036854775808", "[a -9223372036854775808]", "[a a -9223372036854775808]"},
      {"-9223372036854775808 x", "[-9223372036854775808 x]", "[-9223372036854775808 x]"},
  };
  const e2e::TempDir dir;
  for (const Case &c : cases)
    expectLines(dir, c);
}

// i + n + 1 lies past the 64-bit maximum here: it reaches past the end.
TEST(Cancellazioni, TheLargestCountReachesPastTheEndAtAnyPosition) {
  // The row ending in 806 has its number at position 1, where 1 + n + 1 is exactly 2^63, the first
  // value that a signed 64-bit sum cannot hold.
  const Case cases[] = {
      {"9223372036854775807", "[9223372036854775807]", "[]"},
      {"9223372036854775807 a 0 b", "[9223372036854775807 a 0 b]", "[]"},
      {"a 9223372036854775807 -1 b", "[a 9223372036854775807 -1 b]", "[a]"},
      {"a b c 9223372036854775807", "[a b c 9223372036854775807]", "[a b c]"},
      {"a 9223372036854775806 b", "[a 9223372036854775806 b]", "[a]"},
      {"+9223372036854775807 a", "[+9223372036854775807 a]", "[]"},
      {"a -2 b 9223372036854775807 c", "[a -2 b 9223372036854775807 c]", "[a a -2 b]"},
  };
  const e2e::TempDir dir;
  for (const Case &c : cases)
    expectLines(dir, c);
}

// A directory is not refused as inaccessible: it gives the same two empty lists as an empty file.
TEST(Cancellazioni, ADirectoryReadsAsNoWords) {
  const e2e::TempDir dir;
  const e2e::Result r = e2e::run(PROGRAM, {dir.path()});
  EXPECT_OUTPUT(r.out, "[]\n[]\n");
  e2e::expectCleanEnd(r);
}

TEST(Cancellazioni, WantsExactlyOneReadablePath) {
  const e2e::TempDir dir;
  // This file is readable, so when it is given twice only the number of arguments can be the
  // reason for the refusal. Two empty paths get that same message, not the one about access.
  const std::string file = dir.write("a.txt", "a b");
  const struct {
    std::string_view name;
    std::vector<std::string> args;
    std::string_view line; ///< all that the program prints
  } rows[] = {
      {"no argument", {}, "Fornire 1 nome di file\n"},
      {"two arguments", {file, file}, "Fornire 1 nome di file\n"},
      {"two empty arguments", {"", ""}, "Fornire 1 nome di file\n"},
      {"a missing file", {dir.path() + "/manca.txt"}, "File non accessibile\n"},
      {"an empty path", {""}, "File non accessibile\n"},
      {"a path through a regular file", {file + "/x"}, "File non accessibile\n"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    const e2e::Result r = e2e::run(PROGRAM, row.args);
    EXPECT_OUTPUT(r.out, row.line);
    e2e::expectCleanEnd(r);
  }
}

TEST(Cancellazioni, DashIsAnOrdinaryFileName) {
  const e2e::TempDir dir;
  // The file and standard input hold different words: a program that took "-" for standard input
  // would print "[x 0 y]" and "[x y]".
  dir.write("-", "a 1 b c");
  e2e::Options options;
  options.args = {"-"};
  options.workDir = dir.path();
  options.stdinBytes = "x 0 y";
  const e2e::Result r = e2e::run(PROGRAM, options);
  EXPECT_OUTPUT(r.out, "[a 1 b c]\n[a c]\n");
  e2e::expectCleanEnd(r);
}

TEST(Cancellazioni, ShippedExample) {
  const std::string expected = e2e::readFile(ESEMPI_DIR "/numeri.atteso");
  // readFile returns an empty text when it cannot open the file, so the test stops here before
  // running the program against nothing.
  ASSERT_FALSE(expected.empty());
  e2e::Options options;
  options.args = {"numeri.txt"};
  // The example is named by a bare file name, which is found only from this directory.
  options.workDir = ESEMPI_DIR;
  const e2e::Result r = e2e::run(PROGRAM, options);
  EXPECT_OUTPUT(r.out, expected);
  e2e::expectCleanEnd(r);
}

} // namespace
