#include "console/input.h"

#include "../src/reader.h" // the readers with the request limit as a parameter
#include "faulty_read.h"   // read(2) that fails where a test says
#include "fixtures.h"      // pipes, files and standard input holding given bytes

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <pthread.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using console::ReadStatus;
using console::detail::readIntegerFrom;
using console::detail::readTokensFrom;
using namespace std::string_literals;

using fixtures::Descriptor;
using fixtures::fileHolding;
using fixtures::pipeHolding;
using fixtures::rest;
using fixtures::writeAll;

// Runs `check` on a descriptor that holds `bytes`, first from a pipe, then
// from a regular file.
template <typename Check> void fromEachSource(std::string_view bytes, const Check &check) {
  {
    SCOPED_TRACE("pipe");
    const Descriptor in = pipeHolding(bytes);
    check(in.fd());
  }
  {
    SCOPED_TRACE("regular file");
    const console::OwnedFile in = fileHolding(bytes);
    check(in.fd());
  }
}

constexpr std::int64_t untouched = 7; // the target's value before each request
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();

struct IntegerCase {
  std::string_view input;
  ReadStatus status;
  std::int64_t value;
  std::string_view left;
};

// The inputs carry a tail wherever the row is about what the request consumes.
const IntegerCase integerCases[] = {
    // Decimal, signs, and the character that ends the number.
    {"42\n43\n", ReadStatus::ok, 42, "43\n"},
    {"-17 x", ReadStatus::ok, -17, "x"},
    {"+5", ReadStatus::ok, 5, ""},
    {"12abc ", ReadStatus::ok, 12, "bc "},
    {"3.5", ReadStatus::ok, 3, "5"},
    {" \n\t 42 43", ReadStatus::ok, 42, "43"},
    {"0", ReadStatus::ok, 0, ""},
    {"-0 x", ReadStatus::ok, 0, "x"},
    // A leading zero makes the number octal.
    {"010 z", ReadStatus::ok, 8, "z"},
    {"017", ReadStatus::ok, 15, ""},
    {"0912", ReadStatus::ok, 0, "12"},
    {"00", ReadStatus::ok, 0, ""},
    // Base prefixes in either case.
    {"0x1F", ReadStatus::ok, 31, ""},
    {"0X1f", ReadStatus::ok, 31, ""},
    {"0b101", ReadStatus::ok, 5, ""},
    {"0B11 x", ReadStatus::ok, 3, "x"},
    {"0o17", ReadStatus::ok, 15, ""},
    {"0O17", ReadStatus::ok, 15, ""},
    {"-0x1F", ReadStatus::ok, -31, ""},
    {"0b1012z", ReadStatus::ok, 5, "z"},
    {"0o78z", ReadStatus::ok, 7, "z"},
    {"0xfg z", ReadStatus::ok, 15, " z"},
    // Underscores between digits, or between a prefix and a digit.
    {"1_000", ReadStatus::ok, 1000, ""},
    {"1_0_0", ReadStatus::ok, 100, ""},
    {"0x_1F", ReadStatus::ok, 31, ""},
    {"0_7", ReadStatus::ok, 7, ""},
    {"0b_1", ReadStatus::ok, 1, ""},
    {"1__0 x", ReadStatus::badInteger, untouched, "x"},
    {"_1 x", ReadStatus::badInteger, untouched, "x"},
    {"1_ x", ReadStatus::badInteger, untouched, "x"},
    {"0_", ReadStatus::badInteger, untouched, ""},
    {"0x__1", ReadStatus::badInteger, untouched, ""},
    // A prefix with no digit after it.
    {"0x", ReadStatus::badInteger, untouched, ""},
    {"0x_", ReadStatus::badInteger, untouched, ""},
    {"0x g", ReadStatus::badInteger, untouched, "g"},
    {"0b2x", ReadStatus::badInteger, untouched, "x"},
    {"-0o", ReadStatus::badInteger, untouched, ""},
    // The 64-bit range, at both ends and in every base.
    {"9223372036854775807", ReadStatus::ok, int64Max, ""},
    {"-9223372036854775808", ReadStatus::ok, int64Min, ""},
    {"0x7fffffffffffffff", ReadStatus::ok, int64Max, ""},
    {"-0x8000000000000000", ReadStatus::ok, int64Min, ""},
    {"-01000000000000000000000", ReadStatus::ok, int64Min, ""},
    {"9223372036854775808", ReadStatus::badInteger, untouched, ""},
    {"-9223372036854775809", ReadStatus::badInteger, untouched, ""},
    {"0x8000000000000000", ReadStatus::badInteger, untouched, ""},
    {"18446744073709551616", ReadStatus::badInteger, untouched, ""},
    {"99999999999999999999999 x", ReadStatus::badInteger, untouched, "x"},
    // Not a number at all: the first character is consumed.
    {"abc", ReadStatus::badInteger, untouched, "bc"},
    {"- 5", ReadStatus::badInteger, untouched, "5"},
    {"+-5", ReadStatus::badInteger, untouched, "5"},
    {"--5", ReadStatus::badInteger, untouched, "5"},
    // The end of input before there is anything to convert.
    {"-", ReadStatus::endOfInput, untouched, ""},
    {"+", ReadStatus::endOfInput, untouched, ""},
    {" \n\t\r ", ReadStatus::endOfInput, untouched, ""},
    {"", ReadStatus::endOfInput, untouched, ""},
    // The character that ends a number leaves with all its bytes; so do the
    // bytes read to find out that a byte begins no well-formed sequence.
    {"12\xC3\xA9x", ReadStatus::ok, 12, "x"},
    {"7\xE3\x80\x80x", ReadStatus::ok, 7, "x"},
    {"12\xF0\x90\x80"
     "Ax",
     ReadStatus::ok, 12, "x"},
    {"5\xE2\x80", ReadStatus::ok, 5, ""},
    {"\xE9"
     "5x",
     ReadStatus::badInteger, untouched, "x"},
    {"\x80"
     "5x",
     ReadStatus::badInteger, untouched, "5x"},
    {"-\xE2\x80\x83"
     "5",
     ReadStatus::badInteger, untouched, "5"},
};

TEST(ReadInteger, StatusValueAndWhatIsLeft) {
  for (const IntegerCase &c : integerCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    fromEachSource(c.input, [&c](int fd) {
      std::int64_t target = untouched;
      EXPECT_EQ(console::readInteger(fd, target), c.status);
      EXPECT_EQ(target, c.value);
      EXPECT_EQ(rest(fd), c.left);
    });
  }
}

const std::string replacement = "\xEF\xBF\xBD";

struct TokenCase {
  std::string input;
  ReadStatus status;
  std::vector<std::string> targets; // after the request; one per target
  std::string left;
};

// Every target holds "old" before the request.
const TokenCase tokenCases[] = {
    {"? cane\nresto", ReadStatus::ok, {"?", "cane"}, "resto"},
    {"?\ncane\nresto", ReadStatus::ok, {"?", "cane"}, "resto"},
    {"\n\n  ?  \n\t cane", ReadStatus::ok, {"?", "cane"}, ""},
    {"?", ReadStatus::endOfInput, {"?", "old"}, ""},
    {"? \n ", ReadStatus::endOfInput, {"?", "old"}, ""},
    {"", ReadStatus::endOfInput, {"old", "old"}, ""},
    {" \r\n ", ReadStatus::endOfInput, {"old"}, ""},
    {"uno due tre", ReadStatus::ok, {"uno"}, "due tre"},
    {"a\0b c"s, ReadStatus::ok, {"a\0b"s}, "c"},
    // Well-formed sequences are kept as they are.
    {"caff\xC3\xA8 \xE2\x82\xAC\xF0\x9F\x98\x80 x",
     ReadStatus::ok,
     {"caff\xC3\xA8", "\xE2\x82\xAC\xF0\x9F\x98\x80"},
     "x"},
    // A byte that begins no well-formed sequence becomes U+FFFD, and decoding
    // goes on with the very next byte.
    {"caf\xE9 x", ReadStatus::ok, {"caf" + replacement}, "x"},
    {"\xE2\x80"
     "A b",
     ReadStatus::ok,
     {replacement + replacement + "A"},
     "b"},
    {"\xE2\x82\xAC\xE2\x82 x", ReadStatus::ok, {"\xE2\x82\xAC" + replacement + replacement}, "x"},
    {"\xE0\xC3\xA9 x", ReadStatus::ok, {replacement + "\xC3\xA9"}, "x"},
    {"\xF0\x90\x80"
     "A x",
     ReadStatus::ok,
     {replacement + replacement + replacement + "A"},
     "x"},
    {"\xC0\xAF x", ReadStatus::ok, {replacement + replacement}, "x"},                   // overlong
    {"\xED\xA0\x80 x", ReadStatus::ok, {replacement + replacement + replacement}, "x"}, // surrogate
    {"\xF4\x90\x80\x80 x",
     ReadStatus::ok,
     {replacement + replacement + replacement + replacement},
     "x"},
    {"\xFF x", ReadStatus::ok, {replacement}, "x"},
    {"ab\xE2", ReadStatus::ok, {"ab" + replacement}, ""},
    {"ab\xE2\x80", ReadStatus::ok, {"ab" + replacement + replacement}, ""},
    {"a\xE3\x80 b", ReadStatus::ok, {"a" + replacement + replacement}, "b"},
    // U+FFFD itself and characters close to white space do not separate.
    {"a\xEF\xBF\xBD"
     "b c",
     ReadStatus::ok,
     {"a" + replacement + "b"},
     "c"},
    {"a\x1C\x1D\x1E\x1F"
     "b c",
     ReadStatus::ok,
     {"a\x1C\x1D\x1E\x1F"
      "b"},
     "c"},
    {"a\xE2\x80\x8B\xE1\xA0\x8E\xEF\xBB\xBF\xE2\x81\xA0"
     "b c",
     ReadStatus::ok,
     {"a\xE2\x80\x8B\xE1\xA0\x8E\xEF\xBB\xBF\xE2\x81\xA0"
      "b"},
     "c"},
};

// The public reader on a descriptor with one target per value, as a program
// calls it; the rows have one or two.
ReadStatus readTokensInto(int fd, std::vector<std::string> &values) {
  if (values.size() == 1)
    return console::readTokens(fd, values[0]);
  EXPECT_EQ(values.size(), 2u);
  return console::readTokens(fd, values[0], values[1]);
}

TEST(ReadTokens, TargetsAndWhatIsLeft) {
  for (const TokenCase &c : tokenCases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    fromEachSource(c.input, [&c](int fd) {
      std::vector<std::string> values(c.targets.size(), "old");
      EXPECT_EQ(readTokensInto(fd, values), c.status);
      EXPECT_EQ(values, c.targets);
      EXPECT_EQ(rest(fd), c.left);
    });
  }
}

// Each one is skipped before a token, in a run, and ends a token with all its
// bytes consumed; readInteger sees the same set.
TEST(ReadTokens, EveryWhiteSpaceCharacterSeparates) {
  for (const std::string_view character : fixtures::whiteSpaceCharacters) {
    const std::string space(character);
    SCOPED_TRACE(testing::PrintToString(space));
    const Descriptor in =
        pipeHolding(space + "uno" + space + space + "due" + space + space + "-3" + space + "tre");
    std::string first, second;
    std::string *targets[] = {&first, &second};
    EXPECT_EQ(readTokensFrom(in.fd(), targets), ReadStatus::ok);
    EXPECT_EQ(first, "uno");
    EXPECT_EQ(second, "due");
    std::int64_t number = untouched;
    EXPECT_EQ(readIntegerFrom(in.fd(), number), ReadStatus::ok);
    EXPECT_EQ(number, -3);
    EXPECT_EQ(rest(in.fd()), "tre");
  }
}

// Requests share nothing but the descriptor: what one drops is gone, what it
// leaves is the next one's.
TEST(ReadRequests, FollowOneAnotherOnOneDescriptor) {
  const Descriptor in = pipeHolding("r\n50\n12abc x 7\ncane");
  std::string token;
  std::int64_t number = untouched;
  std::string *target[] = {&token};
  EXPECT_EQ(readTokensFrom(in.fd(), target), ReadStatus::ok);
  EXPECT_EQ(token, "r");
  EXPECT_EQ(readIntegerFrom(in.fd(), number), ReadStatus::ok);
  EXPECT_EQ(number, 50);
  EXPECT_EQ(readIntegerFrom(in.fd(), number), ReadStatus::ok);
  EXPECT_EQ(number, 12);
  EXPECT_EQ(readTokensFrom(in.fd(), target), ReadStatus::ok);
  EXPECT_EQ(token, "bc");
  EXPECT_EQ(readIntegerFrom(in.fd(), number), ReadStatus::badInteger);
  EXPECT_EQ(number, 12);
  EXPECT_EQ(readIntegerFrom(in.fd(), number), ReadStatus::ok);
  EXPECT_EQ(number, 7);
  EXPECT_EQ(readTokensFrom(in.fd(), target), ReadStatus::ok);
  EXPECT_EQ(token, "cane");
  EXPECT_EQ(readTokensFrom(in.fd(), target), ReadStatus::endOfInput);
  EXPECT_EQ(readIntegerFrom(in.fd(), number), ReadStatus::endOfInput);
  EXPECT_EQ(token, "cane");
  EXPECT_EQ(number, 7);
}

TEST(ReadRequests, PublicOperationsReadStandardInput) {
  const fixtures::StdinPipe in("? cane\n-12 resto");
  std::string operation, word;
  std::int64_t number = untouched;
  EXPECT_EQ(console::readTokens(operation, word), ReadStatus::ok);
  EXPECT_EQ(console::readInteger(number), ReadStatus::ok);
  EXPECT_EQ(operation, "?");
  EXPECT_EQ(word, "cane");
  EXPECT_EQ(number, -12);
  EXPECT_EQ(in.rest(), "resto");
}

TEST(ReadFailure, DirectoryKeepsEveryTarget) {
  const Descriptor directory(::open("/", O_RDONLY | O_DIRECTORY));
  ASSERT_GE(directory.fd(), 0);
  std::string first = "old", second = "old";
  std::string *targets[] = {&first, &second};
  std::int64_t number = untouched;
  EXPECT_EQ(readTokensFrom(directory.fd(), targets), ReadStatus::readFailure);
  EXPECT_EQ(readIntegerFrom(directory.fd(), number), ReadStatus::readFailure);
  EXPECT_EQ(first, "old");
  EXPECT_EQ(second, "old");
  EXPECT_EQ(number, untouched);
}

// The end of the input and a failure end it; a bad integer does not, since
// its characters are consumed and the input goes on after them.
TEST(InputEnded, AtTheEndAndAtAFailureOnly) {
  static_assert(console::inputEnded(ReadStatus::endOfInput)); // a constant expression
  const struct {
    ReadStatus status;
    bool ended;
  } cases[] = {{ReadStatus::ok, false},
               {ReadStatus::badInteger, false},
               {ReadStatus::endOfInput, true},
               {ReadStatus::readFailure, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    EXPECT_EQ(console::inputEnded(c.status), c.ended);
  }
}

// The integers that a loop reading until the input has ended gets, and the
// requests that it makes, the last one included.
struct IntegersUntilEnd {
  std::vector<std::int64_t> numbers;
  int requests = 0;
};

IntegersUntilEnd integersUntilEnd(int fd) {
  IntegersUntilEnd got;
  std::int64_t number = untouched;
  for (;;) {
    const ReadStatus status = readIntegerFrom(fd, number);
    ++got.requests;
    if (console::inputEnded(status))
      return got;
    if (status == ReadStatus::ok)
      got.numbers.push_back(number);
  }
}

TEST(InputEnded, EndsAReadingLoopAtTheEndOrAFailureNotAtABadInteger) {
  const Descriptor in(pipeHolding("5 x 7 0x 9\n"));
  const IntegersUntilEnd fromPipe = integersUntilEnd(in.fd());
  EXPECT_EQ(fromPipe.numbers, (std::vector<std::int64_t>{5, 7, 9}));
  EXPECT_EQ(fromPipe.requests, 6); // three numbers, two bad ones, the end

  const Descriptor directory(::open("/", O_RDONLY | O_DIRECTORY));
  ASSERT_GE(directory.fd(), 0);
  const IntegersUntilEnd fromDirectory = integersUntilEnd(directory.fd());
  EXPECT_TRUE(fromDirectory.numbers.empty());
  EXPECT_EQ(fromDirectory.requests, 1);
}

// A read that fails with EIO, through the fuzz support's stand-in for
// read(2), at the byte offsets chosen below, once at each: a failure after
// some input, which a later request reads past.
TEST(ReadFailure, AfterSomeInputKeepsTheTargetsNotYetFilled) {
  const Descriptor in = pipeHolding("uno du"
                                    "tre quattro"
                                    " 12"
                                    "\xE2"
                                    "\x82\xAC 5 ");
  fuzz::readPlan = {};
  fuzz::readPlan.fd = in.fd();
  fuzz::readPlan.failOnce = true;
  const auto failAt = [](std::size_t offset) {
    fuzz::readPlan.failAt = offset;
    fuzz::readPlan.failures = 0;
  };
  std::string first = "old", second = "old";
  std::string *targets[] = {&first, &second};
  failAt(6);
  EXPECT_EQ(readTokensFrom(in.fd(), targets), ReadStatus::readFailure);
  EXPECT_EQ(first, "uno");
  EXPECT_EQ(second, "old"); // "du" was cut short and is lost

  failAt(17);
  EXPECT_EQ(readTokensFrom(in.fd(), targets), ReadStatus::readFailure);
  EXPECT_EQ(first, "tre");
  EXPECT_EQ(second, "old");

  // A number that a failure ends is not known to be complete.
  std::int64_t number = untouched;
  failAt(20);
  EXPECT_EQ(readIntegerFrom(in.fd(), number), ReadStatus::readFailure);
  EXPECT_EQ(number, untouched);
  failAt(21);
  EXPECT_EQ(readTokensFrom(in.fd(), targets), ReadStatus::readFailure);
  failAt(fuzz::never);
  EXPECT_EQ(readTokensFrom(in.fd(), targets), ReadStatus::ok);
  EXPECT_EQ(first, replacement + replacement);
  EXPECT_EQ(second, "5");
  EXPECT_EQ(fuzz::readPlan.reads, 30u); // one byte per read, and one read per failure
  fuzz::readPlan = {};
}

// A non-blocking stdin with nothing in it yet is waited for, not taken as a
// failure: the bytes that come later are read one per read as always, and
// what the request does not take stays in the pipe.
TEST(NonBlockingInput, BytesThatComeLateAreWaitedFor) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const Descriptor reader(fds[0]);
  ASSERT_EQ(::fcntl(reader.fd(), F_SETFL, O_NONBLOCK), 0);
  std::thread writer([fd = fds[1]] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    writeAll(fd, "? ca");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    writeAll(fd, "ne -1");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    writeAll(fd, "2 resto");
    ::close(fd);
  });
  std::string operation = "old", word = "old";
  std::string *targets[] = {&operation, &word};
  std::int64_t number = untouched;
  EXPECT_EQ(readTokensFrom(reader.fd(), targets), ReadStatus::ok);
  EXPECT_EQ(readIntegerFrom(reader.fd(), number), ReadStatus::ok);
  writer.join();
  EXPECT_EQ(operation, "?");
  EXPECT_EQ(word, "cane");
  EXPECT_EQ(number, -12);
  char rest[16];
  EXPECT_EQ(::read(reader.fd(), rest, sizeof rest), 5);
  EXPECT_EQ(std::string_view(rest, 5), "resto");
}

std::atomic<int> signalsHandled{0};

// A signal that interrupts a blocked read is not a failure: the read is
// retried. The signal is sent only once the reading thread is blocked in
// read(2) on the empty pipe, and more input comes only after its handler has
// run, so that the read has returned EINTR rather than the new bytes.
TEST(ReadFailure, InterruptedReadIsRetried) {
  struct sigaction action {};
  action.sa_handler = [](int) { ++signalsHandled; };
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0; // no SA_RESTART, so read(2) returns EINTR
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::atomic<pid_t> readerId{0};
  std::string token = "old";
  ReadStatus status = ReadStatus::endOfInput;
  std::thread reader([&] {
    readerId = static_cast<pid_t>(::syscall(SYS_gettid));
    std::string *target[] = {&token};
    status = readTokensFrom(fds[0], target);
  });
  while (readerId == 0)
    std::this_thread::yield();
  // The kernel shows the system call a thread is blocked in, with its
  // arguments: the number of read(2), then the descriptor in hex.
  const std::string syscallPath = "/proc/self/task/" + std::to_string(readerId) + "/syscall";
  char blockedInRead[32];
  std::snprintf(blockedInRead, sizeof blockedInRead, "%ld 0x%x ", static_cast<long>(SYS_read),
                static_cast<unsigned>(fds[0]));
  const auto blockedInReading = [&] {
    for (int tries = 0; tries < 5000; ++tries, ::usleep(1000)) {
      int unread = -1;
      const Descriptor file(::open(syscallPath.c_str(), O_RDONLY));
      if (rest(file.fd()).starts_with(blockedInRead) && ::ioctl(fds[0], FIONREAD, &unread) == 0 &&
          unread == 0)
        return true;
    }
    return false; // it failed or ended: the checks below tell
  };
  const auto interruptBlockedRead = [&] {
    if (!blockedInReading())
      return;
    const int handled = signalsHandled;
    ::pthread_kill(reader.native_handle(), SIGUSR1);
    for (int tries = 0; tries < 5000 && signalsHandled == handled; ++tries)
      ::usleep(100);
  };
  interruptBlockedRead();
  writeAll(fds[1], "ca");
  interruptBlockedRead();
  writeAll(fds[1], "ne x");
  reader.join();
  ::close(fds[0]);
  ::close(fds[1]);
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(status, ReadStatus::ok);
  EXPECT_EQ(token, "cane");
}

struct LimitCase {
  std::size_t limit;
  std::string input;
  ReadStatus status;
  std::vector<std::string> targets; // after the request; "old" before
  std::string left;
};

// The limit counts characters, not bytes, white space included; the character
// put back after a token is not counted twice; reaching the limit is an end
// of input, also in the middle of a token or of white space.
const LimitCase tokenLimitCases[] = {
    {5, "ab cd ef", ReadStatus::ok, {"ab", "cd"}, " ef"},
    {4, "ab cd", ReadStatus::ok, {"ab", "c"}, "d"},
    {3, "ab  cd", ReadStatus::endOfInput, {"ab", "old"}, " cd"},
    {2,
     "\xC3\xA9\xE2\x82\xAC"
     "x",
     ReadStatus::ok,
     {"\xC3\xA9\xE2\x82\xAC"},
     "x"},
    {1,
     "\xE2\x80"
     "Ab",
     ReadStatus::ok,
     {replacement},
     "b"},
    {0, "a", ReadStatus::endOfInput, {"old"}, "a"},
};

TEST(RequestLimit, ActsAsTheEndOfInput) {
  for (const LimitCase &c : tokenLimitCases) {
    SCOPED_TRACE(std::to_string(c.limit) + ": " + testing::PrintToString(c.input));
    const Descriptor in = pipeHolding(c.input);
    std::vector<std::string> values(c.targets.size(), "old");
    std::vector<std::string *> targets;
    for (std::string &value : values)
      targets.push_back(&value);
    EXPECT_EQ(readTokensFrom(in.fd(), targets, c.limit), c.status);
    EXPECT_EQ(values, c.targets);
    EXPECT_EQ(rest(in.fd()), c.left);
  }
}

TEST(RequestLimit, EndsAnIntegerToo) {
  struct Case {
    std::size_t limit;
    std::string_view input;
    ReadStatus status;
    std::int64_t value;
    std::string_view left;
  };
  const Case cases[] = {
      {3, "  12345", ReadStatus::ok, 1, "2345"},
      {2, "  5", ReadStatus::endOfInput, untouched, "5"},
      {1, "-5", ReadStatus::endOfInput, untouched, "5"},
      {2, "0x1", ReadStatus::badInteger, untouched, "1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + ": " + testing::PrintToString(std::string(c.input)));
    const Descriptor in = pipeHolding(c.input);
    std::int64_t target = untouched;
    EXPECT_EQ(readIntegerFrom(in.fd(), target, c.limit), c.status);
    EXPECT_EQ(target, c.value);
    EXPECT_EQ(rest(in.fd()), c.left);
  }
}

// The public readers use the full limit: a request far longer than any small
// internal bound still reads to its end.
TEST(RequestLimit, PublicLimitIsNotSmall) {
  const std::string longToken(60000, 'a');
  const console::OwnedFile in = fileHolding(std::string(3000, ' ') + longToken + " x");
  std::string token;
  std::string *target[] = {&token};
  EXPECT_EQ(readTokensFrom(in.fd(), target), ReadStatus::ok);
  EXPECT_EQ(token, longToken);
  EXPECT_EQ(rest(in.fd()), "x");
}

} // namespace
