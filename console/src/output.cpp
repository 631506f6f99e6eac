#include "console/output.h"

#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <system_error>
#include <unistd.h>

namespace console {
namespace detail {
namespace {

// A standard stream that is closed at start is opened on the null device, so
// that a file the program opens later can never take its number: a closed
// stdin then reads as empty and lines written to a closed stdout vanish. The
// broken-pipe signal is left with whatever disposition the process got.
void openClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    // The lowest free number is this one, since every lower one is open.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

// Placed in .preinit_array, it runs before any constructor of the program or
// of the libraries it links, and so before anything could open a file. Every
// program writes through writeAll below, so the linker always keeps this file
// and, with it, the hook: no main has to remember to call it.
[[gnu::used, gnu::section(".preinit_array")]] void (*const openStreamsAtStart)() =
    openClosedStandardStreams;

// Decimal digits go out two at a time from this table, backwards from the end
// of the number, whose length is known before its first digit is written.
constexpr char digitPairs[] = "00010203040506070809"
                              "10111213141516171819"
                              "20212223242526272829"
                              "30313233343536373839"
                              "40414243444546474849"
                              "50515253545556575859"
                              "60616263646566676869"
                              "70717273747576777879"
                              "80818283848586878889"
                              "90919293949596979899";

// 10^0 to 10^19, all that 64 bits hold.
constexpr std::array<std::uint64_t, 20> powersOfTen = [] {
  std::array<std::uint64_t, 20> powers{};
  std::uint64_t power = 1;
  for (std::uint64_t &entry : powers) {
    entry = power;
    power *= 10; // wraps after the last entry, which is never read
  }
  return powers;
}();

// 1233 / 4096 is just under log10(2): from the bit width it gets the digit
// count less one, or the count itself, and one comparison with a power of ten
// settles which. Setting the last bit turns zero into one, a value of the same
// single digit, and never changes the count of any other value, since no power
// of ten is odd but the first.
unsigned digitCount(std::uint64_t value) {
  const std::uint64_t nonZero = value | 1;
  const unsigned guess = static_cast<unsigned>(std::bit_width(nonZero)) * 1233 >> 12;
  return guess + (nonZero >= powersOfTen[guess] ? 1 : 0);
}

// Through unsigned arithmetic, so that the most negative value has one too.
std::uint64_t magnitude(std::int64_t number) {
  const auto bits = static_cast<std::uint64_t>(number);
  return number < 0 ? 0 - bits : bits;
}

std::size_t decimalSize(std::int64_t number) {
  return digitCount(magnitude(number)) + (number < 0 ? 1 : 0);
}

void putPair(char *at, std::uint32_t pair) { std::memcpy(at, digitPairs + 2 * pair, 2); }

// All the digits of `value`, the last one just before `end`. Eight digits at
// a time are split off in 64 bits, and the rest is done in 32-bit arithmetic.
void putDigitsBefore(char *end, std::uint64_t value) {
  while (value >= 100'000'000) {
    auto low = static_cast<std::uint32_t>(value % 100'000'000);
    value /= 100'000'000;
    for (int i = 0; i < 4; ++i, low /= 100)
      putPair(end -= 2, low % 100);
  }
  auto rest = static_cast<std::uint32_t>(value);
  for (; rest >= 100; rest /= 100)
    putPair(end -= 2, rest % 100);
  if (rest >= 10)
    putPair(end - 2, rest);
  else
    end[-1] = static_cast<char>('0' + rest);
}

char *putDecimal(char *out, std::int64_t number) {
  const std::uint64_t digits = magnitude(number);
  if (number < 0)
    *out++ = '-';
  char *const end = out + digitCount(digits);
  putDigitsBefore(end, digits);
  return end;
}

using IntegerPieces = std::span<const std::span<const std::int64_t>>;

std::size_t listSize(IntegerPieces pieces) {
  std::size_t size = 2;
  std::size_t count = 0;
  for (const std::span<const std::int64_t> piece : pieces) {
    count += piece.size();
    for (const std::int64_t number : piece)
      size += decimalSize(number);
  }
  return size + (count > 0 ? count - 1 : 0);
}

// Every number is followed by a blank, and the last blank becomes the "]": the
// same count of bytes as listSize, without a test for the first number.
char *putList(char *out, IntegerPieces pieces) {
  char *const open = out;
  *out++ = '[';
  for (const std::span<const std::int64_t> piece : pieces) {
    for (const std::int64_t number : piece) {
      out = putDecimal(out, number);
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

char *putArgument(char *out, const Argument &argument) {
  switch (argument.form) {
  case ArgumentForm::borrowed:
    return putText(out, argument.borrowed);
  case ArgumentForm::rendered:
    return putText(out, argument.rendered);
  case ArgumentForm::integer:
    return putDecimal(out, argument.integer);
  case ArgumentForm::integers:
  case ArgumentForm::integerPieces:
    return putList(out, piecesOf(argument));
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
      pattern, arguments, [&](std::string_view text) { size += text.size(); },
      [&](const Argument &argument) { size += argumentSize(argument); });
  return size;
}

void putPattern(char *out, std::string_view pattern, std::span<const Argument> arguments) {
  walkPattern(
      pattern, arguments, [&](std::string_view text) { out = putText(out, text); },
      [&](const Argument &argument) { out = putArgument(out, argument); });
}

// A line of this size or less is made on the stack: nearly every line is.
constexpr std::size_t stackLine = 512;

// `put` writes exactly `size` bytes from the pointer that it is given.
template <typename Put> void writeMade(std::size_t size, Put put) {
  if (size <= stackLine) {
    char line[stackLine];
    put(line);
    writeAll(std::string_view(line, size));
    return;
  }
  const std::unique_ptr<char[]> line = std::make_unique_for_overwrite<char[]>(size);
  put(line.get());
  writeAll(std::string_view(line.get(), size));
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
  return made(decimalSize(number), [&](char *out) { putDecimal(out, number); });
}

std::string formatIntegers(std::span<const std::int64_t> numbers) {
  return formatIntegerPieces(IntegerPieces(&numbers, 1));
}

std::string formatIntegerPieces(IntegerPieces pieces) {
  return made(listSize(pieces), [&](char *out) { putList(out, pieces); });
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
  return made(patternSize(pattern, arguments),
              [&](char *out) { putPattern(out, pattern, arguments); });
}

void printPattern(std::string_view pattern, std::span<const Argument> arguments) {
  writeMade(patternSize(pattern, arguments),
            [&](char *out) { putPattern(out, pattern, arguments); });
}

void printValues(std::span<const Argument> values) {
  std::size_t size = values.size(); // a blank after each value but the last, and the line feed
  for (const Argument &value : values)
    size += argumentSize(value);
  writeMade(size, [&](char *out) {
    for (const Argument &value : values) {
      out = putArgument(out, value);
      *out++ = ' ';
    }
    out[-1] = '\n';
  });
}

void writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return; // nobody is told: the rest of the line is lost
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

} // namespace detail

std::string formatValue(std::span<const std::string> words) {
  std::size_t size = 2;
  for (const std::string &word : words)
    size += word.size() + 1;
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
