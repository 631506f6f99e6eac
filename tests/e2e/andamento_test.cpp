#include "runner.h"

#include <gtest/gtest.h>

namespace {

constexpr std::string_view expected = "++-+-+ \nsomma:31\n";

TEST(Andamento, SameSeventeenBytesWhateverItIsGiven) {
  static_assert(expected.size() == 17);
  for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"x"}, {"a", "b", "c"}}) {
    const e2e::Result r = e2e::run(PROGRAM, args, "testo mai letto\n");
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  e2e::Options closedIn;
  closedIn.input = e2e::Input::closed;
  const e2e::Result r = e2e::run(PROGRAM, closedIn);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.status, 0);
}

TEST(Andamento, OutputClosedOrBroken) {
  e2e::Options closedOut;
  closedOut.output = e2e::Output::closed;
  e2e::Result r = e2e::run(PROGRAM, closedOut);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");

  e2e::Options broken;
  broken.output = e2e::Output::brokenPipe;
  r = e2e::run(PROGRAM, broken);
  EXPECT_EQ(r.signal, SIGPIPE);
  EXPECT_EQ(r.err, "");
}

} // namespace
