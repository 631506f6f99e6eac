// File: console/input.h
// Tokens and integers read from standard input, or from any descriptor, one
// byte per read request, so that nothing beyond what a request consumes ever
// leaves it.
#ifndef CONSOLE_INPUT_H
#define CONSOLE_INPUT_H

// The headers are C++20 throughout (std::span, concepts); an older standard
// would fail further down with errors that do not say why.
#if __cplusplus < 202002L
#error "console needs C++20: compile with -std=c++20 or later"
#endif

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace console {

// Laid out by hand: clang-format 14 gets an enum with an attribute wrong (.clang-format).
// clang-format off
enum class [[nodiscard]] ReadStatus {
  ok,          ///< every target of the request was filled
  endOfInput,  ///< input ended before a target could be filled
  badInteger,  ///< readInteger only: not an integer of the syntax, or out of range
  readFailure, ///< reading failed for another reason than the end
};
// clang-format on

/// Whether a request's status means that the input has ended: `endOfInput`,
/// or `readFailure`, which ends it as well, since what a later request might
/// read need not continue what came before. `ok` and `badInteger` (whose
/// characters are consumed, the input going on after them) do not end it.
[[nodiscard]] constexpr bool inputEnded(ReadStatus status) {
  switch (status) {
  case ReadStatus::ok:
  case ReadStatus::badInteger:
    return false;
  case ReadStatus::endOfInput:
  case ReadStatus::readFailure:
    return true;
  }
  return true; // not a value of the enumeration
}

/// The most characters, white space included, that one request takes; after
/// that many it behaves as though input had ended there.
inline constexpr std::size_t maxRequestCharacters = std::size_t{1} << 30;

namespace detail {
ReadStatus readTokensFrom(int fd, std::span<std::string *const> targets);
ReadStatus readIntegerFrom(int fd, std::int64_t &target);
} // namespace detail

/// Fills each target, in order, with one white-space-delimited token read from
/// standard input. A target that is not filled keeps its previous value; those
/// filled before it in the same request keep their new tokens. A byte that
/// does not begin a well-formed UTF-8 sequence is stored as EF BF BD.
template <typename... Targets>
  requires(sizeof...(Targets) > 0 && (std::same_as<Targets, std::string> && ...))
ReadStatus readTokens(Targets &...targets) {
  std::string *const list[] = {&targets...};
  return detail::readTokensFrom(0, list);
}

/// The same from the descriptor `fd` (a pipe, a file from its current offset,
/// a terminal, a socket), under the same rules: one byte per read request, so
/// that what the request does not consume stays in it for the next reader.
/// The descriptor is borrowed: never closed, its flags never changed.
template <typename... Targets>
  requires(sizeof...(Targets) > 0 && (std::same_as<Targets, std::string> && ...))
ReadStatus readTokens(int fd, Targets &...targets) {
  std::string *const list[] = {&targets...};
  return detail::readTokensFrom(fd, list);
}

/// Fills the target from one integer token read from standard input: optional
/// sign, then decimal, or octal after a leading 0, or binary/octal/hex after
/// 0b/0o/0x; "_" between digits. The target is written only when the status is
/// `ok`. The character that ends the token is consumed with it.
inline ReadStatus readInteger(std::int64_t &target) { return detail::readIntegerFrom(0, target); }

/// The same from the descriptor `fd`, under the same rules as `readTokens(fd, ...)`.
inline ReadStatus readInteger(int fd, std::int64_t &target) {
  return detail::readIntegerFrom(fd, target);
}

} // namespace console

#endif // CONSOLE_INPUT_H
