/*
 * Runs PROGRAM and pins its whole output to one fixed text, whatever arguments or input it is
 * given, then covers an output that is closed and one that is a broken pipe.
 */
#include "checks.h"
#include "runner.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view expected = "++-+-+ \nsomma:31\n";

TEST(Andamento, SameSeventeenBytesWhateverItIsGiven) {
  // 7 characters and a line feed, then 8 and a line feed: 8 + 9 = 17.
  static_assert(expected.size() == 17);
  const struct {
    std::string_view name;
    std::vector<std::string> args;
  } rows[] = {{"no argument", {}}, {"one argument", {"x"}}, {"three arguments", {"a", "b", "c"}}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    const e2e::Result r = e2e::run(PROGRAM, row.args, "testo mai letto\n");
    EXPECT_OUTPUT(r.out, expected);
    e2e::expectCleanEnd(r);
  }
  e2e::Options closedIn;
  closedIn.input = e2e::Input::closed;
  const e2e::Result r = e2e::run(PROGRAM, closedIn);
  EXPECT_OUTPUT(r.out, expected);
  e2e::expectCleanEnd(r);
}

TEST(Andamento, OutputClosedOrBroken) {
  e2e::Options closedOut;
  closedOut.output = e2e::Output::closed;
  e2e::Result r = e2e::run(PROGRAM, closedOut);
  e2e::expectCleanEnd(r);

  e2e::Options broken;
  broken.output = e2e::Output::brokenPipe;
  r = e2e::run(PROGRAM, broken);
  // Writing to a pipe nobody reads raises SIGPIPE, so expectCleanEnd, which wants signal 0, cannot
  // serve here.
  EXPECT_EQ(r.signal, SIGPIPE);
  EXPECT_EQ(r.err, "");
}

} // namespace
