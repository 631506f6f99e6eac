#include "runner.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::string_view menu = "a. saldo\nb. ricarica\nc. prelievo\ne. esci\n";

std::string card(std::string_view balance) {
  return "carta n. 1709, saldo " + std::string(balance) + "\n";
}

std::string readFile(const std::string &path) {
  std::ifstream stream(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

void expectCleanEnd(const e2e::Result &r) {
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

struct Case {
  std::string_view name;
  std::string input;
  std::string after; ///< stdout after the menu
};

void runCases(std::initializer_list<Case> cases) {
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const e2e::Result r = e2e::run(PROGRAM, {}, c.input);
    EXPECT_EQ(r.out, std::string(menu) + c.after);
    expectCleanEnd(r);
  }
}

TEST(Prepagata, WorkedRunByteForByte) {
  const std::string input = "a\nb 50\nc 30\nc 500\nc -5\nb -10\nx\nab\nb 0\nc 120\nc 1\ne\n";
  const e2e::Result r = e2e::run(PROGRAM, {"argomento", "ignorato"}, input);
  EXPECT_EQ(r.out, "a. saldo\nb. ricarica\nc. prelievo\ne. esci\n"
                   "carta n. 1709, saldo 100.00\n"
                   "carta n. 1709, saldo 150.00\n"
                   "carta n. 1709, saldo 120.00\n"
                   "saldo insufficiente\n"
                   "importo non valido\n"
                   "carta n. 1709, saldo 120.00\n"
                   "opzione non valida\n"
                   "opzione non valida\n"
                   "carta n. 1709, saldo 120.00\n"
                   "carta n. 1709, saldo 0.00\n"
                   "saldo insufficiente\n"
                   "arrivederci\n");
  expectCleanEnd(r);
}

TEST(Prepagata, OptionsRefusalsAndAmounts) {
  runCases({
      {"negative top-up is silent", "b -5\n", card("100.00")},
      {"refused withdrawal changes nothing", "c 200\na\n",
       "saldo insufficiente\n" + card("100.00")},
      {"negative refused before the balance, even at 0", "c 100\nc 1\nc -1\n",
       card("0.00") + "saldo insufficiente\nimporto non valido\n"},
      {"only exact one-byte lower-case options", "x\nd\nA\nab\nee\nB 5\n",
       "opzione non valida\nopzione non valida\nopzione non valida\nopzione non valida\n"
       "opzione non valida\nopzione non valida\nopzione non valida\n"},
      {"malformed byte after a letter", "a\xFF\n", "opzione non valida\n"},
      {"failed first amount withdraws 0", "c x\n", card("100.00")},
      {"failed amount reuses the last one", "b 5\nb x\na\n",
       card("105.00") + card("110.00") + card("110.00")},
      {"e read as an amount does not end", "b e\ne\na\n", card("100.00") + "arrivederci\n"},
      {"amount across the line end", "b\n50\n", card("150.00")},
      {"several options on one line", "a a e\n", card("100.00") + card("100.00") + "arrivederci\n"},
      {"sum rounded to the float spacing", "b 1000000000000000000\nc 1000000000000000000\n",
       card("1000000000000000128.00") + card("128.00")},
      {"largest amount", "b 9223372036854775807\nc 9223372036854775807\n",
       card("9223372036854775808.00") + card("0.00")},
      {"smallest amount", "c -9223372036854775808\nb -9223372036854775808\n",
       "importo non valido\n" + card("100.00")},
      {"beyond the range reuses the last amount", "b 7\nb 9223372036854775808\n",
       card("107.00") + card("114.00")},
      {"bad token loses only its first character", "b xy\n",
       card("100.00") + "opzione non valida\n"},
      {"hex", "b 0x10\n", card("116.00")},
      {"underscores", "b 1_000\n", card("1100.00")},
      {"leading zero is octal", "b 010\n", card("108.00")},
      {"binary and 0o octal", "b 0b101\nb 0o17\n", card("105.00") + card("120.00")},
      {"prefixed negative refused", "c -0x10\n", "importo non valido\n"},
      {"number ends at the first non-digit", "b 12abc\n", card("112.00") + "opzione non valida\n"},
      {"decimal point ends the number", "b 3.5\n", card("103.00") + "opzione non valida\n"},
      {"nothing is read after e", "e\na\nb 5\n", "arrivederci\n"},
  });
}

// Input that ends (or fails) before an "e" ends the run at once with status 0:
// the pass under way prints nothing and no amount is re-applied.
TEST(Prepagata, EndOfInputBeforeE) {
  runCases({
      {"empty", "", ""},
      {"only white space", " \n\t\n", ""},
      {"option without its amount: top-up", "b", ""},
      {"option without its amount: withdrawal", "c\n", ""},
      {"last amount not re-applied", "b 5\nb\n", card("105.00")},
      {"last amount not re-withdrawn", "b 5\nc", card("105.00")},
      {"sign then the end", "b -", ""},
      {"token ended by the end of input", "a", card("100.00")},
      {"e ended by the end of input", "e", "arrivederci\n"},
  });

  e2e::Options closed;
  closed.input = e2e::Input::closed;
  e2e::Result r = e2e::run(PROGRAM, closed);
  EXPECT_EQ(r.out, menu);
  expectCleanEnd(r);

  const e2e::TempDir dir;
  e2e::Options directory;
  directory.input = e2e::Input::file;
  directory.stdinPath = dir.path();
  r = e2e::run(PROGRAM, directory);
  EXPECT_EQ(r.out, menu);
  expectCleanEnd(r);
}

// After the pass that handled "e", only the one character that ended the "e"
// token has left standard input; a shell's next command reads the rest.
TEST(Prepagata, LeavesTheRestOfStandardInput) {
  struct Leftover {
    std::string_view name;
    std::string input;
    std::string rest;
  };
  const Leftover cases[] = {
      {"line end", "a\ne\nresto\n", "resto\n"},
      {"one blank of two", "a\ne  resto", " resto"},
      {"two-byte white space", "a\ne\xC2\xA0resto\n", "resto\n"},
      {"empty line after e", "a\ne\n\nresto\n", "\nresto\n"},
  };
  std::vector<std::string> shell = {"-c", "\"$0\" \"$@\"; cat"};
  for (const std::string &word : e2e::commandFor(PROGRAM))
    shell.push_back(word);
  const e2e::TempDir dir;
  for (const Leftover &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = std::string(menu) + card("100.00") + "arrivederci\n" + c.rest;

    e2e::Options fromFile;
    fromFile.args = shell;
    fromFile.input = e2e::Input::file;
    fromFile.stdinPath = dir.write("stdin", c.input);
    fromFile.wrapped = false;
    e2e::Result r = e2e::run("/bin/sh", fromFile);
    EXPECT_EQ(r.out, expected) << "stdin from a regular file";
    expectCleanEnd(r);

    e2e::Options fromPipe;
    fromPipe.args = shell;
    fromPipe.stdinBytes = c.input;
    fromPipe.wrapped = false;
    r = e2e::run("/bin/sh", fromPipe);
    EXPECT_EQ(r.out, expected) << "stdin from a pipe";
    expectCleanEnd(r);
  }
}

// Each answer reaches stdout before the next read: a person typing one line at
// a time sees it without sending anything more.
TEST(Prepagata, AnswersEachLineAsItIsTyped) {
  constexpr std::chrono::milliseconds patience{10000};
  e2e::Session session(PROGRAM);
  EXPECT_EQ(session.readLines(4, patience), menu);
  const std::pair<std::string, std::string> exchanges[] = {
      {"a\n", card("100.00")},
      {"b 50\n", card("150.00")},
      {"c 500\n", "saldo insufficiente\n"},
      {"zz\n", "opzione non valida\n"},
      {"c -1\n", "importo non valido\n"},
      {"c 150\n", card("0.00")},
      {"e\n", "arrivederci\n"},
  };
  for (const auto &[line, answer] : exchanges) {
    SCOPED_TRACE(line);
    session.send(line);
    EXPECT_EQ(session.readLines(1, patience), answer);
  }
  const e2e::Result r = session.finish();
  EXPECT_EQ(r.out, "");
  expectCleanEnd(r);
}

TEST(Prepagata, ShippedSessionGivesItsExpectedOutput) {
  e2e::Options options;
  options.input = e2e::Input::file;
  options.stdinPath = std::string(ESEMPI_DIR) + "/sessione.txt";
  const e2e::Result r = e2e::run(PROGRAM, options);
  const std::string expected = readFile(std::string(ESEMPI_DIR) + "/sessione.atteso");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(r.out, expected);
  expectCleanEnd(r);
}

} // namespace
