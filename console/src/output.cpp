#include "console/output.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <fcntl.h>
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

} // namespace

std::string formatInteger(std::int64_t number) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, number);
  return std::string(digits, result.ptr);
}

// Written in place: a line list can hold millions of numbers, and appending
// each one through a small buffer costs more than the conversion.
std::string formatIntegers(std::span<const std::int64_t> numbers) {
  constexpr std::size_t widest = 20; // "-9223372036854775808"
  std::string text(2 + numbers.size() * (widest + 1), '\0');
  char *next = text.data();
  char *const last = text.data() + text.size();
  *next++ = '[';
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0)
      *next++ = ' ';
    next = std::to_chars(next, last, numbers[i]).ptr;
  }
  *next++ = ']';
  text.resize(static_cast<std::size_t>(next - text.data()));
  return text;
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
  std::size_t size = pattern.size();
  for (const Argument &argument : arguments)
    size += argument.kind == ArgumentKind::floating ? 32 : argument.text.size();
  std::string text;
  text.reserve(size);
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%' || next >= arguments.size()) {
      text += pattern[i];
      continue;
    }
    const Argument &argument = arguments[next++];
    if (pattern.substr(i + 1).starts_with(".2f")) {
      i += 3;
      text += formatFixed2(argument.floating);
      continue;
    }
    ++i; // the one letter of %s, %d or %v; the pattern was checked when compiled
    text += argument.text;
  }
  return text;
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
