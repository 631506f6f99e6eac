#include "console/output.h"

#include "console/detail/digits.h"
#include "ready.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/uio.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace console {
namespace detail {
namespace {

// Set by a write to standard output that failed; only ever goes from false to
// true. Constant-initialised, so it is there before any code of the process.
std::atomic<bool> lostOutput{false};

// The digit count of the last value met, and the range of the values that
// share it. The numbers of a line list come in long runs of one length, and
// along a run one comparison that is nearly always foreseen stands in for the
// count, whose comparisons would each cost a branch.
class LengthRun {
public:
  unsigned digitsOf(std::uint64_t value) {
    if (value - low_ >= width_) // below the range, the difference wraps to a large one
      start(value);
    return count_;
  }

private:
  void start(std::uint64_t value) {
    count_ = digitCount(value);
    low_ = count_ == 1 ? 0 : powersOfTen[count_ - 1];
    const std::uint64_t high =
        count_ < 20 ? powersOfTen[count_] : std::numeric_limits<std::uint64_t>::max();
    width_ = high - low_;
  }

  std::uint64_t low_ = 0;
  std::uint64_t width_ = 0; // an empty range, so that the first value starts a run
  unsigned count_ = 0;
};

// Through unsigned arithmetic, so that the most negative value has one too.
std::uint64_t magnitude(std::int64_t number) {
  const auto bits = static_cast<std::uint64_t>(number);
  return number < 0 ? 0 - bits : bits;
}

std::size_t decimalSize(std::int64_t number) {
  return digitCount(magnitude(number)) + (number < 0 ? 1 : 0);
}

// Held by the thread whose line is being written. A std::mutex is constant-
// initialised and has nothing to destroy, so lines written before main or
// after it returns take it too.
std::mutex writing;

constexpr bool wordsAreLittleEndian = std::endian::native == std::endian::little;

// Writes the `count` digits of `value` and returns their end. The bytes from
// `out` up to `limit` are the caller's to write: a value of up to eight digits
// with eight bytes still ahead goes out as one store of eight bytes, whose
// bytes beyond the digits are written over by whatever follows them.
char *putDigits(char *out, const char *limit, std::uint64_t value, unsigned count) {
  char *const end = out + count;
  if constexpr (wordsAreLittleEndian) {
    if (count <= 8 && limit - out >= 8) {
      const std::uint64_t digits =
          eightDigits(static_cast<std::uint32_t>(value)) >> (64 - 8 * count);
      std::memcpy(out, &digits, 8);
      return end;
    }
    // Beyond eight digits, the last eight fill their own place exactly.
    if (count > 8) {
      const std::uint64_t digits = eightDigits(static_cast<std::uint32_t>(value % 100'000'000));
      std::memcpy(end - 8, &digits, 8);
      putDigitsBefore(end - 8, value / 100'000'000);
      return end;
    }
  }
  putDigitsBefore(end, value);
  return end;
}

char *putDecimal(char *out, const char *limit, std::int64_t number) {
  const std::uint64_t value = magnitude(number);
  if (number < 0)
    *out++ = '-';
  return putDigits(out, limit, value, digitCount(value));
}

using IntegerPieces = std::span<const std::span<const std::int64_t>>;

// A size that does not fit in std::size_t (only where it is 32 bits wide)
// becomes the largest one, which no allocation can give: the line is then
// too big to make, and its allocation fails like any other.
std::size_t sizeOrMost(std::uint64_t size) {
  constexpr std::size_t most = std::numeric_limits<std::size_t>::max();
  return size > most ? most : static_cast<std::size_t>(size);
}

std::size_t addSizes(std::size_t a, std::size_t b) {
  return b > std::numeric_limits<std::size_t>::max() - a ? std::numeric_limits<std::size_t>::max()
                                                         : a + b;
}

// Counted in 64 bits: no list that memory can hold reaches their end, and on
// a 64-bit target this is the plain count.
std::size_t listSize(IntegerPieces pieces) {
  std::uint64_t size = 2;
  std::uint64_t count = 0;
  LengthRun run;
  for (const std::span<const std::int64_t> piece : pieces) {
    count += piece.size();
    for (const std::int64_t number : piece)
      size += run.digitsOf(magnitude(number)) + (number < 0 ? 1 : 0);
  }
  return sizeOrMost(size + (count > 0 ? count - 1 : 0));
}

// Every number is followed by a blank, and the last blank becomes the "]": the
// same count of bytes as listSize, without a test for the first number.
char *putList(char *out, const char *limit, IntegerPieces pieces) {
  char *const open = out;
  LengthRun run;
  *out++ = '[';
  for (const std::span<const std::int64_t> piece : pieces) {
    for (const std::int64_t number : piece) {
      const std::uint64_t value = magnitude(number);
      if (number < 0)
        *out++ = '-';
      out = putDigits(out, limit, value, run.digitsOf(value));
      *out++ = ' ';
    }
  }
  if (out == open + 1)
    *out++ = ']';
  else
    out[-1] = ']';
  return out;
}

// A single list is the list of one piece.
IntegerPieces piecesOf(const Argument &argument) {
  if (argument.form == ArgumentForm::integers)
    return IntegerPieces(&argument.integers, 1);
  return argument.pieces;
}

std::size_t argumentSize(const Argument &argument) {
  switch (argument.form) {
  case ArgumentForm::borrowed:
    return argument.borrowed.size();
  case ArgumentForm::rendered:
    return argument.rendered.size();
  case ArgumentForm::integer:
    return decimalSize(argument.integer);
  case ArgumentForm::integers:
  case ArgumentForm::integerPieces:
    return listSize(piecesOf(argument));
  }
  return 0;
}

char *putText(char *out, std::string_view text) {
  // memcpy wants a valid pointer even for no bytes, and an empty view may hold none.
  if (!text.empty())
    std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

char *putArgument(char *out, const char *limit, const Argument &argument) {
  switch (argument.form) {
  case ArgumentForm::borrowed:
    return putText(out, argument.borrowed);
  case ArgumentForm::rendered:
    return putText(out, argument.rendered);
  case ArgumentForm::integer:
    return putDecimal(out, limit, argument.integer);
  case ArgumentForm::integers:
  case ArgumentForm::integerPieces:
    return putList(out, limit, piecesOf(argument));
  }
  return out;
}

// The pattern as runs of its own characters and the arguments between them,
// in order; the same walk sizes the result and then writes it.
template <typename OnText, typename OnArgument>
void walkPattern(std::string_view pattern, std::span<const Argument> arguments, OnText onText,
                 OnArgument onArgument) {
  std::size_t next = 0;
  for (std::size_t at; next < arguments.size() && (at = pattern.find('%')) != pattern.npos;) {
    onText(pattern.substr(0, at));
    onArgument(arguments[next++]);
    // "%.2f", or the one letter of %s, %d or %v; the pattern was checked when compiled
    pattern.remove_prefix(at + (pattern.substr(at + 1).starts_with(".2f") ? 4 : 2));
  }
  onText(pattern);
}

std::size_t patternSize(std::string_view pattern, std::span<const Argument> arguments) {
  std::size_t size = 0;
  walkPattern(
      pattern, arguments, [&](std::string_view text) { size = addSizes(size, text.size()); },
      [&](const Argument &argument) { size = addSizes(size, argumentSize(argument)); });
  return size;
}

void putPattern(char *out, const char *limit, std::string_view pattern,
                std::span<const Argument> arguments) {
  walkPattern(
      pattern, arguments, [&](std::string_view text) { out = putText(out, text); },
      [&](const Argument &argument) { out = putArgument(out, limit, argument); });
  // The size came from the same walk; a difference would be bytes written
  // past the buffer, or bytes never written.
  assert(out == limit);
}

// A line of this size or less is made on the stack: nearly every line is.
constexpr std::size_t stackLine = 512;

// The bytes of `first`, then those of `second`, to standard output as one
// stretch: one write request for both (a gathered one when both hold bytes),
// then the rest after a partial write. Allocates nothing. The caller holds
// `writing`: a pipe takes at most PIPE_BUF bytes in one piece, and a write
// can be cut short, so one request per line is not enough to keep another
// thread's line out of its middle: one line's write loop at a time.
void writeHoldingTheLock(std::string_view first, std::string_view second) {
  for (;;) {
    if (first.empty())
      first = std::exchange(second, std::string_view());
    if (first.empty())
      return;
    ssize_t written = 0;
    if (second.empty()) {
      written = ::write(STDOUT_FILENO, first.data(), first.size());
    } else {
      // writev only reads the bytes, through pointers that are not const.
      const iovec pieces[] = {{const_cast<char *>(first.data()), first.size()},
                              {const_cast<char *>(second.data()), second.size()}};
      written = ::writev(STDOUT_FILENO, pieces, 2);
    }
    if (written > 0) {
      const auto done = static_cast<std::size_t>(written);
      const std::size_t fromFirst = std::min(done, first.size());
      first.remove_prefix(fromFirst);
      second.remove_prefix(done - fromFirst);
      continue;
    }
    if (written < 0 && errno == EINTR)
      continue;
    // A non-blocking stdout whose reader is slow is full for now, not failed.
    if (written < 0 && wouldBlock(errno) && waitUntilReady(STDOUT_FILENO, POLLOUT))
      continue;
    // The caller is not told and the rest of the line is lost, but the
    // process can end with a status that says so.
    lostOutput.store(true, std::memory_order_relaxed);
    return;
  }
}

void writeInOrder(std::string_view first, std::string_view second) {
  const std::lock_guard<std::mutex> lock(writing);
  writeHoldingTheLock(first, second);
}

// `put` writes exactly `size` bytes from the pointer that it is given; they
// go out after the bytes of `head`, in the same request.
template <typename Put> void writeMade(std::string_view head, std::size_t size, Put put) {
  if (size <= stackLine) {
    char line[stackLine];
    put(line);
    writeInOrder(head, std::string_view(line, size));
    return;
  }
  const std::unique_ptr<char[]> line = std::make_unique_for_overwrite<char[]>(size);
  put(line.get());
  writeInOrder(head, std::string_view(line.get(), size));
}

template <typename Put> std::string made(std::size_t size, Put put) {
  std::string text;
#if defined(__cpp_lib_string_resize_and_overwrite)
  text.resize_and_overwrite(size, [&](char *data, std::size_t) {
    put(data);
    return size;
  });
#else
  // Before C++23 a std::string cannot take a size without filling it; the
  // fill is one pass of stores over the exact size, and nothing is copied.
  text.resize(size);
  put(text.data());
#endif
  return text;
}

} // namespace

std::string formatInteger(std::int64_t number) {
  const std::size_t size = decimalSize(number);
  return made(size, [&](char *out) { putDecimal(out, out + size, number); });
}

std::string formatIntegers(std::span<const std::int64_t> numbers) {
  return formatIntegerPieces(IntegerPieces(&numbers, 1));
}

std::string formatIntegerPieces(IntegerPieces pieces) {
  const std::size_t size = listSize(pieces);
  return made(size, [&](char *out) { putList(out, out + size, pieces); });
}

// std::to_chars with a precision works on the exact binary value and breaks
// exact ties to even, which is the rounding the balance must show. The largest
// finite double has 309 integer digits, so 330 bytes always suffice.
std::string formatFixed2(double number) {
  char digits[330];
  const double magnitude = std::fabs(number);
  const auto result =
      std::to_chars(digits, digits + sizeof digits, magnitude, std::chars_format::fixed, 2);
  std::string text;
  if (std::signbit(number))
    text += '-';
  if (result.ec == std::errc())
    text.append(digits, result.ptr);
  return text;
}

std::string fillPattern(std::string_view pattern, std::span<const Argument> arguments) {
  const std::size_t size = patternSize(pattern, arguments);
  return made(size, [&](char *out) { putPattern(out, out + size, pattern, arguments); });
}

void printPattern(std::string_view pattern, std::span<const Argument> arguments) {
  const std::size_t size = patternSize(pattern, arguments);
  writeMade({}, size, [&](char *out) { putPattern(out, out + size, pattern, arguments); });
}

void printValues(std::span<const Argument> values) {
  std::size_t size = values.size(); // a blank after each value but the last, and the line feed
  for (const Argument &value : values)
    size = addSizes(size, argumentSize(value));
  // Every value after the first with a blank before it, then the line feed.
  const auto putRest = [&values](char *out, const char *limit) {
    for (const Argument &value : values.subspan(1)) {
      *out++ = ' ';
      out = putArgument(out, limit, value);
    }
    assert(out + 1 == limit); // as in putPattern: only the line feed is left
    *out = '\n';
  };
  // A long first value that was rendered beforehand (a record's text, say)
  // goes out from its own text, with the rest of the line made after it and
  // written in the same request: it is not copied again, and needs no room
  // beyond its own bytes.
  const Argument &first = values.front();
  if (first.form == ArgumentForm::rendered && size > stackLine) {
    const std::size_t rest = size - first.rendered.size();
    writeMade(first.rendered, rest, [&](char *out) { putRest(out, out + rest); });
    return;
  }
  writeMade({}, size, [&](char *out) {
    const char *const limit = out + size;
    putRest(putArgument(out, limit, first), limit);
  });
}

void writeAll(std::string_view bytes) { writeInOrder(bytes, {}); }

void writeLines(std::string_view lines) {
  const std::lock_guard<std::mutex> lock(writing);
  while (!lines.empty()) {
    const std::size_t end = std::min(lines.find('\n'), lines.size() - 1) + 1;
    writeHoldingTheLock(lines.substr(0, end), {});
    lines.remove_prefix(end);
  }
}

bool outputLost() { return lostOutput.load(std::memory_order_relaxed); }

} // namespace detail

std::string formatValue(std::span<const std::string> words) {
  std::size_t size = 2;
  for (const std::string &word : words)
    size = detail::addSizes(size, word.size() + 1);
  std::string text;
  text.reserve(size);
  text += '[';
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0)
      text += ' ';
    text += words[i];
  }
  text += ']';
  return text;
}

} // namespace console
