#include "runner.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

struct Case {
  std::string argument;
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
      {"\xFF" "7", "[0 0 0 0 0 0 0 1 0 0] 7 7"},
      {"\xC3" "5", "[0 0 0 0 0 1 0 0 0 0] 5 5"},
      {"\xE2\x82" "3\xF0\x9F" "8", "[0 0 0 1 0 0 0 0 1 0] 8 11"}, // cut-short sequences
      {"\xC0\xB1" "1", "[0 1 0 0 0 0 0 0 0 0] 1 1"},                // overlong "1" is not a digit
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.argument);
    const e2e::Result r = e2e::run(PROGRAM, {c.argument});
    EXPECT_EQ(r.out, c.line + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST(Cifre, WrongArgumentCountEndsWithStatusOne) {
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{}, {"1", "2"}, {"", ""}, {"a", "b", "c"}}) {
    SCOPED_TRACE(args.size());
    const e2e::Result r = e2e::run(PROGRAM, args);
    EXPECT_EQ(r.out, "manca argomento\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
  }
}

TEST(Cifre, StandardStreamsClosedOrGoneAtStart) {
  e2e::Options closedOut;
  closedOut.args = {"2024"};
  closedOut.output = e2e::Output::closed;
  closedOut.input = e2e::Input::closed;
  closedOut.closeStderr = true;
  e2e::Result r = e2e::run(PROGRAM, closedOut);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.signal, 0);

  e2e::Options broken;
  broken.args = {"2024"};
  broken.output = e2e::Output::brokenPipe;
  r = e2e::run(PROGRAM, broken);
  EXPECT_EQ(r.signal, SIGPIPE);
  EXPECT_EQ(r.err, "");

  // A line that could not be written turns status 0 into 3; status 1 stays.
  broken.ignoreSigpipe = true;
  r = e2e::run(PROGRAM, broken);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "");

  e2e::Options full;
  full.output = e2e::Output::file;
  full.stdoutPath = "/dev/full";
  for (const auto &[args, status] :
       {std::pair{std::vector<std::string>{"2024"}, 3}, std::pair{std::vector<std::string>{}, 1}}) {
    SCOPED_TRACE(args.size());
    full.args = args;
    r = e2e::run(PROGRAM, full);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.err, "");
  }
}

} // namespace
