#include "checks.h"
#include "runner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::string_view menu = "a. saldo\nb. ricarica\nc. prelievo\ne. esci\n";

std::string card(std::string_view balance) {
  return "carta n. 1709, saldo " + std::string(balance) + "\n";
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
    EXPECT_OUTPUT(r.out, std::string(menu) + c.after);
    e2e::expectCleanEnd(r);
  }
}

TEST(Prepagata, WorkedRunByteForByte) {
  const std::string input = "a\nb 50\nc 30\nc 500\nc -5\nb -10\nx\nab\nb 0\nc 120\nc 1\ne\n";
  const e2e::Result r = e2e::run(PROGRAM, {"argomento", "ignorato"}, input);
  EXPECT_OUTPUT(r.out, "a. saldo\nb. ricarica\nc. prelievo\ne. esci\n"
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
  e2e::expectCleanEnd(r);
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
      // Each conversion and each sum or difference is rounded to a double of
      // its own; rounded once, or first to 64 bits (as the x87 unit does),
      // these end elsewhere: ...4784.00, 2^64 and 2^64 + 8192.
      {"amount rounded before it is added", "b 9223372036854774272\n",
       card("9223372036854773760.00")},
      {"sum rounded to double at once", "b 9223372036854775807\nb 9223372036854775807\nb 2049\n",
       card("9223372036854775808.00") + card("18446744073709551616.00") +
           card("18446744073709555712.00")},
      {"difference rounded to double at once",
       "b 9223372036854775807\nb 9223372036854775807\nb 8192\nc 2049\n",
       card("9223372036854775808.00") + card("18446744073709551616.00") +
           card("18446744073709559808.00") + card("18446744073709555712.00")},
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

// Whole numbers as decimal text, for an oracle that owes nothing to the
// floating-point unit: the C library's strtod rounds a decimal text to the
// nearest double and "%.0f" writes a double's exact value, by integer code on
// every architecture.
bool decimalLess(const std::string &a, const std::string &b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

std::string decimalSum(const std::string &a, const std::string &b) {
  std::string sum;
  int carry = 0;
  for (std::size_t i = 0; i < std::max(a.size(), b.size()) || carry > 0; ++i) {
    const int digit = carry + (i < a.size() ? a[a.size() - 1 - i] - '0' : 0) +
                      (i < b.size() ? b[b.size() - 1 - i] - '0' : 0);
    sum += static_cast<char>('0' + digit % 10);
    carry = digit / 10;
  }
  return {sum.rbegin(), sum.rend()};
}

// `a` is not below `b`.
std::string decimalDifference(const std::string &a, const std::string &b) {
  std::string difference;
  int borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    int digit = a[a.size() - 1 - i] - '0' - borrow - (i < b.size() ? b[b.size() - 1 - i] - '0' : 0);
    borrow = digit < 0 ? 1 : 0;
    difference += static_cast<char>('0' + digit + 10 * borrow);
  }
  while (difference.size() > 1 && difference.back() == '0')
    difference.pop_back();
  return {difference.rbegin(), difference.rend()};
}

std::string nearestDouble(const std::string &whole) {
  char text[400];
  std::snprintf(text, sizeof text, "%.0f", std::strtod(whole.c_str(), nullptr));
  return text;
}

// Thousands of top-ups and withdrawals, against the oracle above: amounts at
// random, near powers of two, and halfway between two doubles at the size the
// balance has reached, so that conversions, sums and differences meet ties and
// near-ties from 2^53 to beyond 2^64.
TEST(Prepagata, BalancesRoundedAsIeeeDoublesAre) {
  std::mt19937_64 random(1709);
  std::string input;
  std::string expected(menu);
  std::string saldo = "100";
  for (int step = 0; step < 4000; ++step) {
    const std::uint64_t pick = random();
    std::string amount;
    switch (pick % 9) {
    case 0: // any amount
      amount = std::to_string(random() >> 1);
      break;
    case 1: // a power of two and a little
    case 2: {
      const auto power = std::uint64_t{1} << (53 + random() % 10);
      const std::uint64_t offset = random() % 4097;
      amount = std::to_string(power + offset - 2048);
      break;
    }
    case 3: { // a multiple of a power of two, or one off it
      const auto power = std::uint64_t{1} << (random() % 61);
      const std::uint64_t multiple = power * (1 + random() % 3);
      amount = std::to_string(multiple + random() % 3 - 1);
      break;
    }
    case 4: // one or three halves of the spacing of doubles where the balance is, or one off
    case 5: {
      int exponent = 0;
      std::frexp(std::strtod(saldo.c_str(), nullptr), &exponent);
      const auto half = std::uint64_t{1} << std::clamp(exponent - 54, 0, 61);
      const std::uint64_t halves = half * (1 + 2 * (random() % 2));
      amount = std::to_string(halves + random() % 3 - 1);
      break;
    }
    case 6: // the whole balance, or a little less
      amount = decimalLess(saldo, "9223372036854775807")
                   ? decimalDifference(saldo, std::to_string(std::min<std::uint64_t>(
                                                  random() % 3, std::stoull(saldo))))
                   : std::to_string(random() >> 1);
      break;
    case 7:
      amount = std::to_string(random() % 1000);
      break;
    default:
      amount = '-';
      amount += std::to_string(1 + random() % 1000);
      break;
    }
    // Top-ups three times as often as withdrawals, so the balance grows.
    const bool topUp = (pick >> 8) % 4 != 0;
    input += topUp ? "b " : "c ";
    input += amount;
    input += '\n';
    if (amount.front() == '-') {
      expected += topUp ? card(saldo + ".00") : "importo non valido\n";
      continue;
    }
    const std::string converted = nearestDouble(amount);
    if (topUp) {
      saldo = nearestDouble(decimalSum(saldo, converted));
    } else if (decimalLess(saldo, converted)) {
      expected += "saldo insufficiente\n";
      continue;
    } else {
      saldo = nearestDouble(decimalDifference(saldo, converted));
    }
    expected += card(saldo + ".00");
  }
  ASSERT_GT(saldo.size(), 20U) << "the balance never went beyond 2^64";
  input += "e\n";
  expected += "arrivederci\n";
  const e2e::Result r = e2e::run(PROGRAM, {}, input);
  EXPECT_OUTPUT(r.out, expected);
  e2e::expectCleanEnd(r);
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
  EXPECT_OUTPUT(r.out, menu);
  e2e::expectCleanEnd(r);

  const e2e::TempDir dir;
  e2e::Options directory;
  directory.input = e2e::Input::file;
  directory.stdinPath = dir.path();
  r = e2e::run(PROGRAM, directory);
  EXPECT_OUTPUT(r.out, menu);
  e2e::expectCleanEnd(r);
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
    EXPECT_OUTPUT(r.out, expected) << "stdin from a regular file";
    e2e::expectCleanEnd(r);

    e2e::Options fromPipe;
    fromPipe.args = shell;
    fromPipe.stdinBytes = c.input;
    fromPipe.wrapped = false;
    r = e2e::run("/bin/sh", fromPipe);
    EXPECT_OUTPUT(r.out, expected) << "stdin from a pipe";
    e2e::expectCleanEnd(r);
  }
}

// Each answer reaches stdout before the next read: a person typing one line at
// a time sees it without sending anything more.
TEST(Prepagata, AnswersEachLineAsItIsTyped) {
  constexpr std::chrono::milliseconds patience{10000};
  e2e::Session session(PROGRAM);
  EXPECT_OUTPUT(session.readLines(4, patience), menu);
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
    SCOPED_TRACE("typed " + e2e::quoted(line));
    session.send(line);
    EXPECT_OUTPUT(session.readLines(1, patience), answer);
  }
  const e2e::Result r = session.finish();
  EXPECT_OUTPUT(r.out, "");
  e2e::expectCleanEnd(r);
}

TEST(Prepagata, ShippedSessionGivesItsExpectedOutput) {
  e2e::Options options;
  options.input = e2e::Input::file;
  options.stdinPath = std::string(ESEMPI_DIR) + "/sessione.txt";
  const e2e::Result r = e2e::run(PROGRAM, options);
  const std::string expected = e2e::readFile(std::string(ESEMPI_DIR) + "/sessione.atteso");
  ASSERT_FALSE(expected.empty());
  EXPECT_OUTPUT(r.out, expected);
  e2e::expectCleanEnd(r);
}

} // namespace
