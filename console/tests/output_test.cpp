#include "console/output.h"

#include "fixtures.h" // standard output captured through a pipe
#include "writing.h"  // the record of a lost output

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using console::formatText;
using console::formatValue;

using fixtures::StdoutCapture;
using fixtures::StdoutDrain;
using Integers = std::span<const std::int64_t>;
using Words = std::span<const std::string>;

struct Card {
  std::int64_t number;
  double balance;
  std::string String() const { return formatText("carta n. %d, saldo %.2f", number, balance); }
};

// Kinds without a text form must not compile rather than fall through to some
// other rendering: a double only through "%.2f", no bool, char or nested list.
static_assert(console::Formattable<std::int64_t> && console::Formattable<int>);
static_assert(console::Formattable<std::array<std::int64_t, 10>> && console::Formattable<Card>);
static_assert(!console::Formattable<double> && !console::Formattable<bool>);
static_assert(!console::Formattable<char> && !console::Formattable<std::uint64_t>);
static_assert(!console::Formattable<std::vector<double>>);
static_assert(!console::Formattable<std::vector<std::vector<std::int64_t>>>);
// A list in pieces is a list of integers, whether the pieces come as a span or
// as a vector of spans.
static_assert(console::Formattable<std::span<const std::span<const std::int64_t>>>);
static_assert(console::Formattable<std::vector<std::span<const std::int64_t>>>);

// One overload per kind: each type of the kinds table reaches exactly one of
// them by conversion, so the same call renders the same once the deprecated
// overloads for single types (const char *, the vectors, std::array) are gone.
template <typename T> constexpr int overloadsReached() {
  return int{std::convertible_to<const T &, std::string_view>} + int{console::Integer<T>} +
         int{std::convertible_to<const T &, Integers>} +
         int{std::convertible_to<const T &, std::span<const Integers>>} +
         int{std::convertible_to<const T &, Words>} +
         int{std::convertible_to<const T &, console::Error>} + int{console::HasString<T>};
}
static_assert(overloadsReached<const char *>() == 1 && overloadsReached<char[4]>() == 1);
static_assert(overloadsReached<std::string>() == 1 && overloadsReached<std::string_view>() == 1);
static_assert(overloadsReached<int>() == 1 && overloadsReached<std::int64_t>() == 1);
static_assert(overloadsReached<std::vector<std::int64_t>>() == 1);
static_assert(overloadsReached<std::array<std::int64_t, 10>>() == 1);
static_assert(overloadsReached<std::vector<Integers>>() == 1);
static_assert(overloadsReached<std::vector<std::string>>() == 1);
static_assert(overloadsReached<console::Error>() == 1 && overloadsReached<Card>() == 1);

constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

// The independent oracle for every integer rendering below.
std::string toChars(std::int64_t number) {
  char digits[24];
  return std::string(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

std::string bracketed(const std::vector<std::int64_t> &numbers) {
  std::string text = "[";
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0)
      text += ' ';
    text += toChars(numbers[i]);
  }
  return text + "]";
}

// 0, 9, 10, 99, 100, ... : every power of ten and the number just below it,
// both signs, and the ends of the range.
std::vector<std::int64_t> edgeIntegers() {
  std::vector<std::int64_t> edges{0, -1, 1, int64Max, int64Min, int64Min + 1};
  for (std::int64_t power = 1; power <= int64Max / 10; power *= 10) {
    for (const std::int64_t number : {power * 10 - 1, power * 10, power * 10 + 1}) {
      edges.push_back(number);
      edges.push_back(-number);
    }
  }
  return edges;
}

TEST(PrintLine, JoinsValuesOfEveryKindWithOneBlank) {
  const std::vector<std::int64_t> absent;
  const std::vector<std::int64_t> lines{1, 3, 3};
  const std::vector<std::string> words{"uno", "2", "due"};
  const std::array<std::int64_t, 10> counts{3, 1, 2, 0, 1, 0, 1, 0, 0, 0};
  const std::array<std::int64_t, 10> zeros{};
  StdoutCapture capture;
  console::printLine("parola:", "cane");
  console::printLine("richiesta non valida:", std::string("x"), "cane");
  console::printLine("righe", absent);
  console::printLine("righe", lines);
  console::printLine(words);
  console::printLine(std::vector<std::string>{});
  console::printLine(counts, std::int64_t{6}, std::int64_t{15});
  console::printLine(zeros, std::int64_t{-1}, std::int64_t{0});
  console::printLine("++-+-+ ");
  console::printLine(console::Error("saldo insufficiente"));
  console::printLine(Card{1709, 100});
  console::printLine("");
  console::printLine(" a ", " b");
  EXPECT_EQ(capture.take(), "parola: cane\n"
                            "richiesta non valida: x cane\n"
                            "righe []\n"
                            "righe [1 3 3]\n"
                            "[uno 2 due]\n"
                            "[]\n"
                            "[3 1 2 0 1 0 1 0 0 0] 6 15\n"
                            "[0 0 0 0 0 0 0 0 0 0] -1 0\n"
                            "++-+-+ \n"
                            "saldo insufficiente\n"
                            "carta n. 1709, saldo 100.00\n"
                            "\n"
                            " a   b\n");
}

TEST(FormatValue, IntegersInFullAtTheExtremes) {
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(formatValue(min), "-9223372036854775808");
  EXPECT_EQ(formatValue(max), "9223372036854775807");
  EXPECT_EQ(formatValue(std::int64_t{0}), "0");
  const std::int64_t extremes[] = {min, 0, max};
  EXPECT_EQ(formatValue(extremes), "[-9223372036854775808 0 9223372036854775807]");
}

TEST(FormatValue, IntegersAgreeWithToCharsAtEveryDigitCount) {
  for (const std::int64_t number : edgeIntegers()) {
    SCOPED_TRACE(number);
    EXPECT_EQ(formatValue(number), toChars(number));
    // Alone in a list its digits end where the buffer ends, and in a line
    // other bytes follow them: both ways of writing them are taken.
    const std::int64_t alone[] = {number};
    EXPECT_EQ(formatValue(alone), bracketed({number}));
    EXPECT_EQ(formatText("%d|", number), toChars(number) + "|");
  }
  // In a list, numbers of one length share one count: climbing and falling
  // through every length finds a count kept past the end of its length.
  std::vector<std::int64_t> edges = edgeIntegers();
  EXPECT_EQ(formatValue(Integers(edges)), bracketed(edges));
  std::reverse(edges.begin(), edges.end());
  EXPECT_EQ(formatValue(Integers(edges)), bracketed(edges));
}

// Random values of every magnitude: each value keeps a random number of its
// bits, so that short and long numbers come equally often.
TEST(FormatValue, RandomIntegersAgreeWithToChars) {
  std::mt19937_64 random(20261221);
  std::vector<std::int64_t> list;
  for (int i = 0; i < 200000; ++i) {
    const auto number = static_cast<std::int64_t>(random() >> (random() % 64));
    const std::int64_t signedNumber = i % 2 == 0 ? number : -number;
    ASSERT_EQ(formatValue(signedNumber), toChars(signedNumber));
    if (i % 100 == 0)
      list.push_back(signedNumber);
  }
  EXPECT_EQ(formatValue(Integers(list)), bracketed(list));
}

TEST(FormatValue, TextIsNeverTouched) {
  EXPECT_EQ(formatValue(std::string_view("100% \xFF\xC3")), "100% \xFF\xC3");
  const std::string words[] = {"a%s", "%v", ""};
  EXPECT_EQ(formatValue(words), "[a%s %v ]");
}

TEST(FormatText, FillsPlaceholdersInOrderAndNeverRereadsValues) {
  EXPECT_EQ(formatText("carta n. %d, saldo %.2f", std::int64_t{1709}, 250.0),
            "carta n. 1709, saldo 250.00");
  EXPECT_EQ(formatText("%s: %v\n", std::string("50%s"), std::vector<std::int64_t>{1, 3, 3}),
            "50%s: [1 3 3]\n");
  EXPECT_EQ(formatText("%v|%v|%v", console::Error("no"), Card{1, -0.0}, std::vector<std::string>{}),
            "no|carta n. 1, saldo -0.00|[]");
  EXPECT_EQ(formatText("nessun segnaposto"), "nessun segnaposto");
}

TEST(PrintText, WritesThePatternResultAsItStands) {
  StdoutCapture capture;
  console::printText("%s: %v\n", "cane", std::vector<std::int64_t>{1, 3, 3});
  console::printText("%s", "senza fine riga");
  EXPECT_EQ(capture.take(), "cane: [1 3 3]\nsenza fine riga");
}

// A list held in pieces renders as the one list that the pieces make.
struct PiecesCase {
  const char *name;
  std::vector<std::vector<std::int64_t>> pieces;
  const char *text;
};

const PiecesCase piecesCases[] = {
    {"no pieces", {}, "[]"},
    {"one empty piece", {{}}, "[]"},
    {"only empty pieces", {{}, {}, {}}, "[]"},
    {"one piece", {{1, 3, 3}}, "[1 3 3]"},
    {"empty pieces around and between", {{}, {1}, {}, {}, {3, 3}, {}}, "[1 3 3]"},
    {"one number a piece", {{7}, {8}, {9}}, "[7 8 9]"},
    {"negative and extreme",
     {{int64Min}, {}, {-1, 0}, {int64Max}},
     "[-9223372036854775808 -1 0 9223372036854775807]"},
    {"long numbers across pieces",
     {{1000000, 1000000}, {2999999}, {}, {10000000000}},
     "[1000000 1000000 2999999 10000000000]"},
};

// The views that a program would pass: one span per block.
std::vector<std::span<const std::int64_t>> viewsOf(const PiecesCase &c) {
  return {c.pieces.begin(), c.pieces.end()};
}

// Deprecated in 1.2, and still rendering as they did until they go in 2.0.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
TEST(IntegerPieces, RenderAsTheListTheyMake) {
  for (const PiecesCase &c : piecesCases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::span<const std::int64_t>> views = viewsOf(c);
    const std::string text = c.text;
    EXPECT_EQ(formatValue(std::span<const Integers>(views)), text);
    EXPECT_EQ(formatValue(views), text);
    EXPECT_EQ(formatText("%s: %v\n", "cane", views), "cane: " + text + "\n");
    EXPECT_EQ(formatText("%v%v", views, views), text + text);
  }
}

TEST(IntegerPieces, PrintAsTheListTheyMake) {
  for (const PiecesCase &c : piecesCases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::span<const std::int64_t>> views = viewsOf(c);
    const std::string text = c.text;
    StdoutCapture capture;
    console::printLine("righe", views);
    console::printLine(views);
    console::printLine(views, std::int64_t{-5}, views);
    console::printText("%s: %v\n", "cane", views);
    EXPECT_EQ(capture.take(), "righe " + text + "\n" + text + "\n" + text + " -5 " + text + "\n" +
                                  "cane: " + text + "\n");
  }
}
#pragma GCC diagnostic pop

// A line is made on the stack up to some size and on the heap beyond it; both
// sides of that limit must give the whole line and nothing more.
TEST(PrintLine, LongLinesOfEveryLengthAroundTheStackLimit) {
  std::vector<std::int64_t> numbers;
  std::string expected = "righe []\n";
  for (std::int64_t n = 0; expected.size() < 2100; ++n) {
    StdoutCapture capture;
    console::printLine("righe", numbers);
    const std::string got = capture.take();
    ASSERT_EQ(got, expected);
    // Numbers of one to four digits, so that the line grows by 2 to 5 bytes.
    numbers.push_back(n * 37 % 10000);
    expected = "righe " + bracketed(numbers) + "\n";
  }
}

// A long first value rendered beforehand, such as a record's text, goes out
// from its own text, the rest of the line after it: alone or followed by
// other values, on both sides of the stack limit, the line must come out whole.
struct Banner {
  std::string text;
  std::string String() const { return text; }
};

TEST(PrintLine, ARecordFirstBecomesTheLine) {
  for (std::size_t length = 480; length < 560; ++length) {
    const Banner banner{std::string(length, 'b')};
    StdoutCapture capture;
    console::printLine(banner);
    console::printLine(banner, "x", std::int64_t{-7}, std::vector<std::int64_t>{1, 22, 333});
    ASSERT_EQ(capture.take(), banner.text + "\n" + banner.text + " x -7 [1 22 333]\n") << length;
  }
}

// So does a first text that fills a stack line by itself; a shorter one, or a
// short text before a long value, is made into the line with the rest.
TEST(PrintLine, ALongTextFirstBecomesTheLine) {
  const std::string tail(600, 't');
  for (std::size_t length = 480; length < 560; ++length) {
    const std::string text(length, 'w');
    StdoutCapture capture;
    console::printLine(std::string_view(text));
    console::printLine(std::string_view(text), "x", std::int64_t{-7});
    console::printLine("parola:", std::string_view(tail).substr(0, length));
    ASSERT_EQ(capture.take(),
              text + "\n" + text + " x -7\n" + "parola: " + tail.substr(0, length) + "\n")
        << length;
  }
}

// A long record's text goes out from where it is and the rest of the line
// after it, in one request that a slow non-blocking pipe takes in many
// pieces: the pieces end inside the text, inside the rest and between them,
// and each byte arrives once, in order.
TEST(PrintLine, ARecordFirstArrivesWholeThroughASlowPipe) {
  std::vector<std::int64_t> numbers;
  for (std::int64_t n = 0; numbers.size() < 50'000; ++n)
    numbers.push_back(n * 7919 % 1'000'003 - 500'000);
  for (const std::size_t length : {std::size_t{4095}, std::size_t{65536}, std::size_t{100'001}}) {
    SCOPED_TRACE(length);
    const Banner banner{std::string(length, 'r')};
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    std::string got;
    std::thread reader([&got, fd = fds[0]] {
      char block[4096];
      for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;) {
        got.append(block, static_cast<std::size_t>(n));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[1]);
    console::printLine(banner, "x", numbers);
    ::dup2(saved, STDOUT_FILENO); // the last write end goes: the reader sees the end
    ::close(saved);
    reader.join();
    ::close(fds[0]);
    const std::string expected = banner.text + " x " + bracketed(numbers) + "\n";
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
  }
}

TEST(PrintText, LongLinesOfEveryLengthAroundTheStackLimit) {
  std::string word;
  for (std::size_t length = 400; length < 1200; ++length) {
    word.assign(length, 'p');
    StdoutCapture capture;
    console::printText("%s: %v\n", word, std::vector<std::int64_t>{int64Min, 12});
    ASSERT_EQ(capture.take(), word + ": [-9223372036854775808 12]\n") << length;
  }
}

struct FixedCase {
  double value;
  const char *text;
};

TEST(FormatFixed, RoundsTheExactBinaryValueTiesToEven) {
  const FixedCase cases[] = {
      {100, "100.00"},
      {1709.5, "1709.50"},
      {0.125, "0.12"},
      {0.375, "0.38"},
      {2.675, "2.67"},
      {0.005, "0.01"},
      {1e20, "100000000000000000000.00"},
      {9223372036854775808.0, "9223372036854775808.00"},
      {-5, "-5.00"},
      {-0.001, "-0.00"},
      {-0.0, "-0.00"},
      {0.0, "0.00"},
      {1000000000000000128.0, "1000000000000000128.00"},
      {0.995, "0.99"},
      {-2.5e-3, "-0.00"},
      {DBL_MIN, "0.00"},
      {DBL_TRUE_MIN, "0.00"},
  };
  for (const FixedCase &c : cases) {
    char value[32];
    std::snprintf(value, sizeof value, "%.17g", c.value);
    SCOPED_TRACE(value);
    EXPECT_EQ(console::detail::formatFixed2(c.value), c.text);
  }
  EXPECT_EQ(console::detail::formatFixed2(DBL_MAX).size(), 309u + 3u);
}

// glibc's printf is correctly rounded on the exact value, ties to even in the
// default rounding mode: an independent oracle for many doubles.
TEST(FormatFixed, AgreesWithPrintfOnManyDoubles) {
  std::mt19937_64 random(20261220);
  std::uniform_int_distribution<int> exponent(-30, 70);
  for (int i = 0; i < 200000; ++i) {
    double value;
    if (i % 4 == 0) { // exact ties and their neighbours
      value = std::ldexp(static_cast<double>(random() % 100000) + 0.5, -2) / 25;
      value = std::nextafter(value, (i % 8 == 0) ? 0.0 : 1e300);
    } else {
      value = std::ldexp(std::uniform_real_distribution<double>(-1, 1)(random), exponent(random));
    }
    char expected[400];
    std::snprintf(expected, sizeof expected, "%.2f", value);
    ASSERT_EQ(console::detail::formatFixed2(value), expected) << value;
  }
}

TEST(WriteAll, SurvivesAClosedStandardOutput) {
  const int saved = ::dup(STDOUT_FILENO);
  ::close(STDOUT_FILENO);
  console::printLine("perso"); // EBADF: dropped without a word
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  SUCCEED();
}

// A write that fails is not told to the caller, but it is remembered for the
// exit status that the programs give.
TEST(WriteAll, AFailedWriteIsRemembered) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(full, STDOUT_FILENO);
  ::close(full);
  console::printLine("perso"); // ENOSPC
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  EXPECT_TRUE(console::detail::outputLost());
}

// A non-blocking stdout whose reader takes 4,096 bytes a millisecond is full
// most of the time: every write that finds it full waits, and every byte of a
// line many times the pipe's size arrives, in order.
TEST(WriteAll, ANonBlockingPipeDrainedSlowlyGetsEveryByte) {
  std::string big;
  for (int i = 0; big.size() < (1 << 20); ++i)
    big += std::to_string(i) + ' ';
  StdoutDrain out({.nonBlocking = true, .slow = true});
  console::printLine(big);
  console::printText("%s: %d\n", std::string_view("fine"), std::int64_t{1});
  const std::string got = out.finish();
  EXPECT_EQ(got.size(), big.size() + 9);
  EXPECT_TRUE(got == big + "\nfine: 1\n");
}

// Each line its own write request, seen as the messages of a socket that
// keeps them apart; a last line without its line feed is one too.
TEST(WriteAll, WriteLinesMakesOneRequestPerLine) {
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets), 0);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(sockets[0], STDOUT_FILENO);
  const std::string wide(3000, 'w');
  std::string lines = "uno\ndue\n\n";
  lines.append(wide).append("\ntre");
  console::printLines(lines);
  console::printLines("");
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(sockets[0]);
  std::vector<std::string> requests;
  char message[8192];
  for (ssize_t got; (got = ::recv(sockets[1], message, sizeof message, 0)) > 0;)
    requests.emplace_back(message, static_cast<std::size_t>(got));
  ::close(sockets[1]);
  EXPECT_EQ(requests, (std::vector<std::string>{"uno\n", "due\n", "\n", wide + "\n", "tre"}));
}

struct WholeLinesCase {
  const char *name;
  int threads;
  int linesEach;
  std::size_t length;
};

// Every line arrives whole: one line of many times what a pipe takes in one
// piece, which the kernel cuts into partial writes, and lines of that sort
// from several threads at once, which the kernel would otherwise let into one
// another's middle while it waits for the reader.
TEST(WriteAll, LinesLongerThanAPipeHoldsArriveWhole) {
  const WholeLinesCase cases[] = {
      {"one line from one thread", 1, 1, std::size_t{1} << 20},
      {"lines from several threads", 4, 16, 100'000},
  };
  for (const WholeLinesCase &c : cases) {
    SCOPED_TRACE(c.name);
    StdoutDrain out;
    std::vector<std::thread> writers;
    for (int t = 0; t < c.threads; ++t)
      writers.emplace_back([t, &c] {
        const std::string line(c.length, static_cast<char>('a' + t));
        for (int i = 0; i < c.linesEach; ++i)
          console::printLine(line);
      });
    for (std::thread &writer : writers)
      writer.join();
    const std::string got = out.finish();

    std::vector<int> lines(static_cast<std::size_t>(c.threads));
    std::size_t start = 0;
    for (std::size_t end, index = 0; (end = got.find('\n', start)) != std::string::npos;
         start = end + 1, ++index) {
      SCOPED_TRACE("line " + std::to_string(index));
      const std::string_view line(got.data() + start, end - start);
      ASSERT_EQ(line.size(), c.length);
      const char first = line.front();
      ASSERT_EQ(line.find_first_not_of(first), std::string_view::npos) << "two lines mixed";
      ASSERT_TRUE(first >= 'a' && first < 'a' + c.threads);
      ++lines[static_cast<std::size_t>(first - 'a')];
    }
    EXPECT_EQ(start, got.size());
    for (const int count : lines)
      EXPECT_EQ(count, c.linesEach);
  }
}

// A list type of a program's own, held in blocks, that opts in by handing
// them over as they are; through putAscending when its numbers never go down.
struct Blocks {
  std::vector<std::vector<std::int64_t>> blocks;
  bool ascending = false;
};
void handNumbers(console::NumberSink &sink, const Blocks &list) {
  for (const std::vector<std::int64_t> &block : list.blocks)
    list.ascending ? sink.putAscending(block) : sink.put(block);
}
static_assert(console::NumberList<Blocks> && console::Formattable<Blocks>);

/// `numbers` as a list's text, by std::to_chars.
std::string listByToChars(std::span<const std::int64_t> numbers) {
  std::string text = "[";
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0)
      text += ' ';
    text += toChars(numbers[i]);
  }
  text += ']';
  return text;
}

struct NumberListCase {
  const char *name;
  std::vector<std::vector<std::int64_t>> blocks;
  bool ascending;
  const char *text;
};
const NumberListCase numberListCases[] = {
    {"no blocks", {}, true, "[]"},
    {"empty blocks", {{}, {}}, true, "[]"},
    {"one number", {{7}}, true, "[7]"},
    {"many blocks, empty ones between", {{1}, {}, {3, 3}, {}, {12, 13}}, true, "[1 3 3 12 13]"},
    {"widths changing inside a block",
     {{0, 9, 10, 99, 100, 9999999, 10000000, 99999999, 100000000, 999999999999}},
     true,
     "[0 9 10 99 100 9999999 10000000 99999999 100000000 999999999999]"},
    {"one width, a long block", {std::vector<std::int64_t>(40, 4321)}, true, nullptr},
    {"eight digits, a long block", {std::vector<std::int64_t>(40, 87654321)}, true, nullptr},
    {"eight digits after a first of fewer",
     {{5}, {10000000, 10000001, 99999999}},
     true,
     "[5 10000000 10000001 99999999]"},
    {"the extremes of int64",
     {{int64Min}, {-1, 0}, {int64Max}},
     false,
     "[-9223372036854775808 -1 0 9223372036854775807]"},
    {"going down", {{100, 5, 1000000, -3, 7}}, false, "[100 5 1000000 -3 7]"},
};

TEST(NumberList, RendersAsTheListOfItsNumbers) {
  for (const NumberListCase &c : numberListCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::int64_t> all;
    for (const std::vector<std::int64_t> &block : c.blocks)
      all.insert(all.end(), block.begin(), block.end());
    const std::string text = c.text != nullptr ? c.text : listByToChars(all);
    ASSERT_EQ(listByToChars(all), text);
    for (const bool ascending : {false, c.ascending}) {
      const Blocks list{c.blocks, ascending};
      EXPECT_EQ(formatValue(list), text);
      EXPECT_EQ(formatText("%s: %v\n", "cane", list), "cane: " + text + "\n");
      EXPECT_EQ(console::formattedSize("%s: %v\n", "cane", list), text.size() + 7);
      StdoutCapture capture;
      console::printLine("righe", list);
      EXPECT_EQ(capture.take(), "righe " + text + "\n");
    }
  }
}

// The numbers of the widths that matter, cut into blocks of every size from
// 1 to 17, and cut into two pieces at every place, each piece rendered on its
// own into just its bytes: always the bytes of the whole list.
TEST(NumberList, CutAnywhereGivesTheSameBytes) {
  std::vector<std::int64_t> numbers = {int64Min, -10, -9, -1, 0, 0, 1};
  for (std::int64_t power = 10; power <= int64Max / 10; power *= 10)
    numbers.insert(numbers.end(), {power - 1, power, power, power + 1});
  numbers.insert(numbers.end(), {999'999'999'999'999'999, 1'000'000'000'000'000'000});
  numbers.push_back(int64Max);
  const std::string whole = listByToChars(numbers);
  for (std::size_t size = 1; size <= 17; ++size) {
    SCOPED_TRACE(size);
    Blocks list;
    for (std::size_t at = 0; at < numbers.size(); at += size)
      list.blocks.emplace_back(
          numbers.begin() + static_cast<std::ptrdiff_t>(at),
          numbers.begin() + static_cast<std::ptrdiff_t>(std::min(at + size, numbers.size())));
    EXPECT_EQ(formatValue(list), whole);
  }
  for (std::size_t cut = 0; cut <= numbers.size(); ++cut) {
    SCOPED_TRACE(cut);
    const auto at = numbers.begin() + static_cast<std::ptrdiff_t>(cut);
    const Blocks before{{std::vector<std::int64_t>(numbers.begin(), at)}};
    const Blocks after{{std::vector<std::int64_t>(at, numbers.end())}};
    const console::ListPiece first{true, false, false};
    const console::ListPiece last{false, true, cut > 0};
    const std::size_t firstBytes = console::listPieceSize(before, first);
    ASSERT_EQ(firstBytes + console::listPieceSize(after, last), whole.size());
    // The second piece first, and each into just its bytes: neither writes
    // a byte of the other's.
    std::string text(whole.size() + 8, '#');
    EXPECT_EQ(console::formatListPieceTo({text.data() + firstBytes, whole.size() - firstBytes},
                                         after, last),
              text.data() + whole.size());
    EXPECT_EQ(console::formatListPieceTo({text.data(), firstBytes}, before, first),
              text.data() + firstBytes);
    EXPECT_EQ(text, whole + "########");
  }
}

// A list that knows its numbers' bounds gives a run of them by its count
// while measuring; the sink refuses a run that it cannot measure so.
TEST(NumberList, RunsTakenUnseenOnlyWhenTheyShareAWidth) {
  struct SameWidth {
    const char *name;
    std::int64_t number;
    std::int64_t upTo;
  };
  constexpr SameWidth widths[] = {{"zero", 0, 9},
                                  {"nine", 9, 9},
                                  {"ten", 10, 99},
                                  {"below a power", 999, 999},
                                  {"10^18", 1'000'000'000'000'000'000, int64Max},
                                  {"the largest", int64Max, int64Max},
                                  {"negative", -5, -5}};
  for (const SameWidth &w : widths) {
    SCOPED_TRACE(w.name);
    EXPECT_EQ(console::NumberSink::sameWidthUpTo(w.number), w.upTo);
  }
  console::NumberSink sink(nullptr, nullptr, true);
  EXPECT_FALSE(sink.putUnseen(2, 9, 10));  // two widths
  EXPECT_FALSE(sink.putUnseen(2, -3, -1)); // negative
  EXPECT_TRUE(sink.putUnseen(3, 10, 99));  // "10 50 99"
  EXPECT_TRUE(sink.putUnseen(0, 5, 5));
  const std::int64_t more[] = {7, -100};
  sink.put(more); // " 7 -100"
  EXPECT_EQ(sink.measured(), 8u + 7u);
  char out[32];
  console::NumberSink writer(out, out + sizeof out, true);
  EXPECT_FALSE(writer.putUnseen(3, 10, 99)); // a writer wants the numbers
}

// A line rendered into the caller's buffer and then printed gives the bytes
// that printText writes, in one request each; a run of such lines too.
TEST(NumberList, RenderedIntoABufferPrintsAsPrintTextWrites) {
  const Blocks list{{{1, 3}, {3, 1'000'000'007}}};
  const std::string_view word = "cane";
  std::string printed;
  {
    StdoutCapture capture;
    console::printText("%s: %v\n", word, list);
    console::printText("%s: %v\n", word, Blocks{});
    printed = capture.take();
  }
  std::string lines(console::formattedSize("%s: %v\n", word, list) +
                        console::formattedSize("%s: %v\n", word, Blocks{}) + 64,
                    '#');
  char *out = console::formatTo(lines, "%s: %v\n", word, list);
  out = console::formatTo({out, lines.data() + lines.size()}, "%s: %v\n", word, Blocks{});
  lines.resize(static_cast<std::size_t>(out - lines.data()));
  EXPECT_EQ(lines, printed);
  StdoutCapture capture;
  console::printLines(lines);
  console::printFormatted(lines.substr(0, lines.find('\n') + 1));
  EXPECT_EQ(capture.take(), printed + "cane: [1 3 3 1000000007]\n");
}

// Short texts are copied in pieces of fixed sizes that overlap: every
// length up to past the largest piece, in a pattern and into a buffer.
TEST(FormatTo, TextsOfEveryShortLengthComeWhole) {
  for (std::size_t n = 0; n <= 40; ++n) {
    SCOPED_TRACE(n);
    std::string word;
    for (std::size_t i = 0; i < n; ++i)
      word += static_cast<char>('a' + i % 26);
    EXPECT_EQ(formatText("<%s>", word), "<" + word + ">");
    std::string buffer(n + 1, '#');
    EXPECT_EQ(console::formatTo(buffer, "%s:", word), buffer.data() + n + 1);
    EXPECT_EQ(buffer, word + ":");
  }
}

} // namespace
