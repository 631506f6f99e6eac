// File: console/input.h
// Tokens and integers read from standard input one byte per read request, so
// that nothing beyond what a request consumes ever leaves standard input.
#ifndef CONSOLE_INPUT_H
#define CONSOLE_INPUT_H

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace console {

enum class [[nodiscard]] ReadStatus {
  ok,          ///< every target of the request was filled
  endOfInput,  ///< input ended before a target could be filled
  badInteger,  ///< readInteger only: not an integer of the syntax, or out of range
  readFailure, ///< reading failed for another reason than the end
};

/// The most characters, white space included, that one request takes; after
/// that many it behaves as though input had ended there.
inline constexpr std::size_t maxRequestCharacters = std::size_t{1} << 30;

namespace detail {
/// The readers over any descriptor, so that tests can feed them a pipe or a file.
ReadStatus readTokensFrom(int fd, std::span<std::string *const> targets);
ReadStatus readIntegerFrom(int fd, std::int64_t &target);
} // namespace detail

/// Fills each target, in order, with one white-space-delimited token. A target
/// that is not filled keeps its previous value; those filled before it in the
/// same request keep their new tokens. A byte that does not begin a
/// well-formed UTF-8 sequence is stored as EF BF BD.
template <typename... Targets>
  requires(sizeof...(Targets) > 0 && (std::same_as<Targets, std::string> && ...))
ReadStatus readTokens(Targets &...targets) {
  std::string *const list[] = {&targets...};
  return detail::readTokensFrom(0, list);
}

/// Fills the target from one integer token: optional sign, then decimal, or
/// octal after a leading 0, or binary/octal/hex after 0b/0o/0x; "_" between
/// digits. The target is written only when the status is `ok`.
inline ReadStatus readInteger(std::int64_t &target) { return detail::readIntegerFrom(0, target); }

} // namespace console

#endif // CONSOLE_INPUT_H
