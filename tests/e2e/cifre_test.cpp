/*
 * Runs the digit-counting program as a child process and compares its stdout, exit status and
 * stderr with fixed expectations. A table of arguments covers the counting, a second one the wrong
 * argument counts, and the last test streams that are closed or refuse the output. The runs are
 * independent, so a failing row does not stop the rows after it.
 */
#include "checks.h"
#include "runner.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Case {
  std::string argument;
  // Expected stdout without its line feed: how often each digit 0 to 9 occurs, then the largest
  // digit and the sum. "2024-01-06" has three 0s, one 1, two 2s, one 4 and one 6, so it ends in "6
  // 15"; with no digits the end is "-1 0".
  std::string line;
};

TEST(Cifre, CountsEachAsciiDigitOnceWhateverSurroundsIt) {
  const Case cases[] = {
      {"", "[0 0 0 0 0 0 0 0 0 0] -1 0"},
      {"abc", "[0 0 0 0 0 0 0 0 0 0] -1 0"},
      {"2024-01-06", "[3 1 2 0 1 0 1 0 0 0] 6 15"},
      {"0", "[1 0 0 0 0 0 0 0 0 0] 0 0"},
      {"9", "[0 0 0 0 0 0 0 0 0 1] 9 9"},
      {"9999999999", "[0 0 0 0 0 0 0 0 0 10] 9 90"},
      {"12 34", "[0 1 1 1 1 0 0 0 0 0] 4 10"},
      {"\xD9\xA3", "[0 0 0 0 0 0 0 0 0 0] -1 0"},     // Arabic-Indic three
      {"\xEF\xBC\x95", "[0 0 0 0 0 0 0 0 0 0] -1 0"}, // full-width five
      {"caf\xC3\xA9 42", "[0 0 1 0 1 0 0 0 0 0] 4 6"},
      // A digit after a byte written as a hex escape is a literal of its own,
      // which clang-format 14 would put on a line of its own (.clang-format).
      // clang-format off
      {"\xFF" "7", "[0 0 0 0 0 0 0 1 0 0] 7 7"},
      {"\xC3" "5", "[0 0 0 0 0 1 0 0 0 0] 5 5"},
      {"\xE2\x82" "3\xF0\x9F" "8", "[0 0 0 1 0 0 0 0 1 0] 8 11"}, // cut-short sequences
      {"\xC0\xB1" "1", "[0 1 0 0 0 0 0 0 0 0] 1 1"},                // overlong "1" is not a digit
      // clang-format on
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("argument " + e2e::quoted(c.argument));
    const e2e::Result r = e2e::run(PROGRAM, {c.argument});
    EXPECT_OUTPUT(r.out, c.line + "\n");
    e2e::expectCleanEnd(r);
  }
}

TEST(Cifre, WrongArgumentCountEndsWithStatusOne) {
  // The number of arguments decides, not their content: two empty ones are refused, while a single
  // empty one is counted above.
  const struct {
    std::string_view name;
    std::vector<std::string> args;
  } rows[] = {{"no argument", {}},
              {"two arguments", {"1", "2"}},
              {"two empty arguments", {"", ""}},
              {"three arguments", {"a", "b", "c"}}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    const e2e::Result r = e2e::run(PROGRAM, row.args);
    EXPECT_OUTPUT(r.out, "manca argomento\n");
    e2e::expectCleanEnd(r, 1);
  }
}

TEST(Cifre, StandardStreamsClosedOrGoneAtStart) {
  e2e::Options closedOut;
  closedOut.args = {"2024"};
  closedOut.output = e2e::Output::closed;
  closedOut.input = e2e::Input::closed;
  closedOut.closeStderr = true;
  e2e::Result r = e2e::run(PROGRAM, closedOut);
  // With stdout and stderr both closed there is no output to compare, so only the way the run
  // ended is checked.
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.signal, 0);

  e2e::Options broken;
  broken.args = {"2024"};
  broken.output = e2e::Output::brokenPipe;
  r = e2e::run(PROGRAM, broken);
  // The default action of the signal ends the program at its write, so there is no exit status to
  // expect.
  EXPECT_EQ(r.signal, SIGPIPE);
  EXPECT_EQ(r.err, "");

  // A line that could not be written turns status 0 into 3; status 1 stays.
  broken.ignoreSigpipe = true;
  e2e::expectCleanEnd(e2e::run(PROGRAM, broken), 3);

  e2e::Options full;
  full.output = e2e::Output::file;
  // Opening this device succeeds but each write to it fails with ENOSPC, so the loss shows without
  // any signal.
  full.stdoutPath = "/dev/full";
  const struct {
    std::string_view name;
    std::vector<std::string> args;
    int status;
  } rows[] = {{"one argument: status 0 becomes 3", {"2024"}, 3},
              {"no argument: status 1 stays", {}, 1}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    full.args = row.args;
    e2e::expectCleanEnd(e2e::run(PROGRAM, full), row.status);
  }
}

} // namespace
