#include "console/output.h"

#include "digits.h"
#include "ready.h"
#include "writing.h"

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

// Counted in 64 bits: no list that memory can hold reaches their end, and on
// a 64-bit target this is the plain count.
std::size_t listSize(IntegerPieces pieces) {
  NumberSink sink(nullptr, nullptr, true);
  for (const std::span<const std::int64_t> piece : pieces)
    sink.put(piece);
  return sizeOrMost(sink.measured() + 2);
}

char *putList(char *out, const char *limit, IntegerPieces pieces) {
  *out++ = '[';
  NumberSink sink(out, limit, true);
  for (const std::span<const std::int64_t> piece : pieces)
    sink.put(piece);
  out = sink.end();
  *out++ = ']';
  return out;
}

// A single list is the list of one piece.
IntegerPieces piecesOf(const Argument &argument) {
  if (argument.form == ArgumentForm::integers)
    return IntegerPieces(&argument.integers, 1);
  return argument.pieces;
}

} // namespace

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
  case ArgumentForm::numberList:
    return listPieceSize(argument.numbers, ListPiece{});
  }
  return 0;
}

// `limit` is not const: GCC takes a const pointer into a line not yet
// written, given to a call it does not see into, for a read of it.
char *putArgument(char *out, char *limit, const Argument &argument) {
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
  case ArgumentForm::numberList:
    return formatListPieceTo(out, limit, argument.numbers, ListPiece{});
  }
  return out;
}

namespace {

// The pattern as runs of its own characters and the arguments between them,
// in order; the same walk sizes the result and then writes it.
template <typename OnText, typename OnArgument>
void walkPattern(std::string_view pattern, std::span<const Argument> arguments, OnText onText,
                 OnArgument onArgument) {
  // By a plain loop: a pattern is a few bytes, and a call of memchr for each
  // of its stretches costs more than looking at them, on a report of
  // millions of short lines.
  std::size_t next = 0;
  std::size_t start = 0;
  for (std::size_t at = 0; at < pattern.size() && next < arguments.size(); ++at) {
    if (pattern[at] != '%')
      continue;
    onText(pattern.substr(start, at - start));
    onArgument(arguments[next++]);
    // "%.2f", or the one letter of %s, %d or %v; the pattern was checked when compiled
    at += pattern[at + 1] == '.' ? 3u : 1u;
    start = at + 1;
  }
  onText(pattern.substr(start));
}

std::size_t patternSize(std::string_view pattern, std::span<const Argument> arguments) {
  std::size_t size = 0;
  walkPattern(
      pattern, arguments, [&](std::string_view text) { size = addSizes(size, text.size()); },
      [&](const Argument &argument) { size = addSizes(size, argumentSize(argument)); });
  return size;
}

char *putPatternAt(char *out, char *limit, std::string_view pattern,
                   std::span<const Argument> arguments) {
  walkPattern(
      pattern, arguments, [&](std::string_view text) { out = putText(out, text); },
      [&](const Argument &argument) { out = putArgument(out, limit, argument); });
  return out;
}

void putPattern(char *out, char *limit, std::string_view pattern,
                std::span<const Argument> arguments) {
  out = putPatternAt(out, limit, pattern, arguments);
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
  const auto putRest = [&values](char *out, char *limit) {
    for (const Argument &value : values.subspan(1)) {
      *out++ = ' ';
      out = putArgument(out, limit, value);
    }
    assert(out + 1 == limit); // as in putPattern: only the line feed is left
    *out = '\n';
  };
  // A long first value that was rendered beforehand (a record's text, say),
  // or a first text that fills a line on the stack by itself (a list that a
  // program keeps as its text form), goes out from its own bytes, with the
  // rest of the line made after it and written in the same request: it is
  // not copied again, and needs no room beyond its own bytes. A short text
  // before a long value stays in the line, written as one piece.
  const Argument &first = values.front();
  std::string_view head;
  if (first.form == ArgumentForm::rendered && size > stackLine)
    head = first.rendered;
  else if (first.form == ArgumentForm::borrowed && first.borrowed.size() >= stackLine)
    head = first.borrowed;
  if (!head.empty()) {
    const std::size_t rest = size - head.size();
    writeMade(head, rest, [&](char *out) { putRest(out, out + rest); });
    return;
  }
  writeMade({}, size, [&](char *out) {
    char *const limit = out + size;
    putRest(putArgument(out, limit, first), limit);
  });
}

void writeAll(std::string_view bytes) { writeInOrder(bytes, {}); }

bool outputLost() { return lostOutput.load(std::memory_order_relaxed); }

std::string formatNumberList(NumberSource source) {
  const std::size_t size = listPieceSize(source, ListPiece{});
  return made(size, [&](char *out) { formatListPieceTo(out, out + size, source, ListPiece{}); });
}

} // namespace detail

void printFormatted(std::string_view text) { detail::writeAll(text); }

void printLines(std::string_view lines) {
  const std::lock_guard<std::mutex> lock(detail::writing);
  while (!lines.empty()) {
    const std::size_t end = std::min(lines.find('\n'), lines.size() - 1) + 1;
    detail::writeHoldingTheLock(lines.substr(0, end), {});
    lines.remove_prefix(end);
  }
}

std::int64_t NumberSink::sameWidthUpTo(std::int64_t number) {
  if (number < 0)
    return number;
  const unsigned width = detail::digitCount(static_cast<std::uint64_t>(number));
  return width >= 19 ? std::numeric_limits<std::int64_t>::max()
                     : static_cast<std::int64_t>(detail::powersOfTen[width] - 1);
}

bool NumberSink::putUnseen(std::uint64_t count, std::int64_t low, std::int64_t high) {
  if (out_ != nullptr || low < 0 || high < low || high > sameWidthUpTo(low))
    return false;
  if (count == 0)
    return true;
  const unsigned width = detail::digitCount(static_cast<std::uint64_t>(low));
  measured_ += count * (width + 1) - (first_ ? 1 : 0);
  first_ = false;
  return true;
}

void NumberSink::startWidth(std::uint64_t value) {
  width_ = detail::digitCount(value);
  low_ = width_ == 1 ? 0 : detail::powersOfTen[width_ - 1];
  const std::uint64_t high =
      width_ < 20 ? detail::powersOfTen[width_] : std::numeric_limits<std::uint64_t>::max();
  span_ = high - low_;
}

// One number, with its blank before it unless it is the list's first. One
// that would not fit before `limit` (a list that hands over other numbers
// than it was measured with) is dropped, never written out of place.
void NumberSink::putOne(std::int64_t number) {
  const std::uint64_t value = detail::magnitude(number);
  if (value - low_ >= span_)
    startWidth(value);
  const std::size_t bytes = (first_ ? 0u : 1u) + (number < 0 ? 1u : 0u) + width_;
  if (static_cast<std::size_t>(limit_ - out_) < bytes)
    return;
  if (!first_)
    *out_++ = ' ';
  first_ = false;
  if (number < 0)
    *out_++ = '-';
  out_ = detail::putDigits(out_, limit_, value, width_);
}

// The list's first number, not negative, whose width is the run's: with no
// blank before it, and as one store where it can. Most lists of a report hold
// one number or a few, so it is worth its own.
inline void NumberSink::putFirst(std::uint64_t value) {
  if (detail::wordsAreLittleEndian && width_ <= 8 && limit_ - out_ >= 8) {
    const std::uint64_t digits =
        detail::eightDigits(static_cast<std::uint32_t>(value)) >> (64 - 8 * width_);
    std::memcpy(out_, &digits, 8);
    out_ += width_;
    first_ = false;
    return;
  }
  putOne(static_cast<std::int64_t>(value));
}

void NumberSink::putAscending(std::span<const std::int64_t> numbers) {
  // A list's one number, as most words of a report have.
  if (numbers.size() == 1 && first_ && numbers.front() >= 0) {
    const auto value = static_cast<std::uint64_t>(numbers.front());
    if (value - low_ >= span_)
      startWidth(value);
    if (out_ == nullptr) {
      measured_ += width_;
      first_ = false;
      return;
    }
    putFirst(value);
    return;
  }
  if (numbers.empty() || numbers.front() < 0) {
    put(numbers);
    return;
  }
  const auto front = static_cast<std::uint64_t>(numbers.front());
  if (front - low_ >= span_)
    startWidth(front);
  if (static_cast<std::uint64_t>(numbers.back()) - low_ >= span_) {
    put(numbers);
    return;
  }
  const unsigned step = width_ + 1;
  if (out_ == nullptr) {
    measured_ += numbers.size() * step - (first_ ? 1 : 0);
    first_ = false;
    return;
  }
  if (first_) {
    putFirst(static_cast<std::uint64_t>(numbers.front()));
    numbers = numbers.subspan(1);
  }
  // Each with the blank before it as one store of 8 bytes, the last store's
  // bytes past the numbers within `limit` too.
  const std::size_t rest = numbers.size();
  if (rest == 0)
    return;
  // Numbers of 8 digits, the lines of a file of ten million lines or more:
  // the blank, then the digits as one store.
  if (detail::wordsAreLittleEndian && width_ == 8 &&
      static_cast<std::size_t>(limit_ - out_) >= rest * step) {
    char *out = out_;
    for (const std::int64_t number : numbers) {
      const std::uint64_t digits = detail::eightDigits(static_cast<std::uint32_t>(number));
      *out = ' ';
      std::memcpy(out + 1, &digits, 8);
      out += step;
    }
    out_ = out;
    return;
  }
  if (!detail::wordsAreLittleEndian || width_ > 7 ||
      static_cast<std::size_t>(limit_ - out_) < (rest - 1) * step + 8) {
    put(numbers);
    return;
  }
  char *out = out_;
  const unsigned shift = 64 - 8 * width_;
  for (const std::int64_t number : numbers) {
    const std::uint64_t word =
        (detail::eightDigits(static_cast<std::uint32_t>(number)) >> shift) << 8 | ' ';
    std::memcpy(out, &word, 8);
    out += step;
  }
  out_ = out;
}

void NumberSink::put(std::span<const std::int64_t> numbers) {
  const std::int64_t *p = numbers.data();
  const std::int64_t *const end = p + numbers.size();
  if (out_ == nullptr) {
    std::uint64_t bytes = 0;
    for (; p != end; ++p) {
      const std::uint64_t value = detail::magnitude(*p);
      if (value - low_ >= span_)
        startWidth(value);
      bytes += width_ + (*p < 0 ? 2 : 1);
    }
    if (first_ && !numbers.empty()) {
      --bytes;
      first_ = false;
    }
    measured_ += bytes;
    return;
  }
  if (p != end && first_) {
    if (*p >= 0) {
      const auto value = static_cast<std::uint64_t>(*p++);
      if (value - low_ >= span_)
        startWidth(value);
      putFirst(value);
    } else {
      putOne(*p++);
    }
  }
  while (p != end) {
    // A run of numbers of one width of up to 7 digits, each with the blank
    // before it as one store of 8 bytes, as long as those fit before
    // `limit`: no count of digits and no test of the sign for each. A
    // negative number is out of every run's range, as its bits are.
    if constexpr (detail::wordsAreLittleEndian) {
      const auto room = static_cast<std::size_t>(limit_ - out_);
      const unsigned step = width_ + 1;
      if (static_cast<std::uint64_t>(*p) - low_ < span_ && width_ <= 7 && room >= 8) {
        const std::size_t fit = (room - 8) / step + 1;
        const std::int64_t *const stop =
            p + std::min<std::size_t>(fit, static_cast<std::size_t>(end - p));
        const unsigned shift = 64 - 8 * width_;
        char *out = out_;
        for (; p != stop; ++p) {
          const auto value = static_cast<std::uint64_t>(*p);
          if (value - low_ >= span_)
            break;
          const std::uint64_t word =
              (detail::eightDigits(static_cast<std::uint32_t>(value)) >> shift) << 8 | ' ';
          std::memcpy(out, &word, 8);
          out += step;
        }
        out_ = out;
        if (p == end)
          break;
      }
    }
    putOne(*p++);
  }
}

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
