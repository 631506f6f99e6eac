// File: console/output.h
// Text forms of the values the programs print, pattern filling, and unbuffered
// line output to standard output (one write request per line).
#ifndef CONSOLE_OUTPUT_H
#define CONSOLE_OUTPUT_H

// The headers are C++20 throughout (std::span, concepts); an older standard
// would fail further down with errors that do not say why.
#if __cplusplus < 202002L
#error "console needs C++20: compile with -std=c++20 or later"
#endif

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace console {

/// A refusal that an operation gives back; its text form is its message.
class Error {
public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  const std::string &message() const { return message_; }

private:
  std::string message_;
};

/// A record that renders through its own `String()` operation.
template <typename T>
concept HasString = requires(const T &value) {
  { value.String() } -> std::convertible_to<std::string>;
};

/// Integers render in decimal; bool and the character types are not integers
/// here, so passing one is a compile error rather than a surprise.
template <typename T>
concept Integer =
    std::signed_integral<T> && !std::same_as<T, char> && !std::same_as<T, signed char> &&
    !std::same_as<T, wchar_t> && !std::same_as<T, char8_t> && !std::same_as<T, char16_t> &&
    !std::same_as<T, char32_t>;

namespace detail {
std::string formatInteger(std::int64_t number);
std::string formatIntegers(std::span<const std::int64_t> numbers);
std::string formatIntegerPieces(std::span<const std::span<const std::int64_t>> pieces);
/// The "%.2f" form: correctly rounded from the exact binary value, ties to
/// even, sign kept on negative zero, never an exponent.
std::string formatFixed2(double number);
/// Hands all of `bytes` to standard output: one write request, then the rest
/// after a partial write. A standard output that is not ready (a non-blocking
/// pipe that is full) is waited for. A failed write is dropped without a word
/// to the caller, and remembered for `outputLost`. Allocates nothing.
void writeAll(std::string_view bytes);
/// Hands each line of `lines` (up to and with each 0x0A; a last line may
/// have none) to standard output as writeAll would, one write request per
/// line and the lines one after the other, for a caller with many lines at
/// hand: no other thread's line can come between them.
void writeLines(std::string_view lines);
/// Whether a write to standard output has failed since the process started.
/// The printing operations give their callers nothing back; this is for the
/// process's exit status, which only the programs' own policy (console::program)
/// decides.
bool outputLost();
} // namespace detail

// One overload per kind of value (doc/console.md, "Kinds of value"); a
// vector, an array or a string literal reaches the overload of its kind by
// conversion.

/// Text: its bytes unchanged.
inline std::string formatValue(std::string_view text) { return std::string(text); }

template <Integer T> std::string formatValue(T number) {
  return detail::formatInteger(static_cast<std::int64_t>(number));
}

/// Lists of integers (a vector, the fixed array of ten): "[1 3 3]"; empty is
/// "[]".
inline std::string formatValue(std::span<const std::int64_t> numbers) {
  return detail::formatIntegers(numbers);
}

/// A list of integers held in pieces: it renders as the one list that its
/// pieces make one after the other, so {1}, {}, {3, 3} gives "[1 3 3]". An
/// empty piece adds nothing, and no pieces at all is "[]". A program that keeps
/// a long list in blocks hands over views of the blocks (a vector of spans
/// converts) instead of copying them together to print them.
inline std::string formatValue(std::span<const std::span<const std::int64_t>> pieces) {
  return detail::formatIntegerPieces(pieces);
}

/// Lists of texts: the words unquoted, separated by one blank, in brackets.
std::string formatValue(std::span<const std::string> words);

inline std::string formatValue(const Error &error) { return error.message(); }

template <HasString T> std::string formatValue(const T &record) { return record.String(); }

// Deprecated in 1.2, gone in 2.0: overloads for one type each of a kind that
// has its own overload above. Each forwards to that one, which is what the
// same call picks once they are gone, with the same text.
[[deprecated("pass a std::string_view")]] inline std::string formatValue(const char *text) {
  return formatValue(std::string_view(text));
}
[[deprecated("pass a std::span<const std::int64_t>")]] inline std::string
formatValue(const std::vector<std::int64_t> &numbers) {
  return formatValue(std::span<const std::int64_t>(numbers));
}
template <std::size_t N>
[[deprecated("pass a std::span<const std::int64_t>")]] std::string
formatValue(const std::array<std::int64_t, N> &numbers) {
  return formatValue(std::span<const std::int64_t>(numbers));
}
[[deprecated("pass a std::span<const std::string>")]] inline std::string
formatValue(const std::vector<std::string> &words) {
  return formatValue(std::span<const std::string>(words));
}

/// A kind that has a text form through `formatValue`.
template <typename T>
concept Formattable = requires(const T &value) {
  { formatValue(value) } -> std::same_as<std::string>;
};

namespace detail {

enum class ArgumentKind { text, integer, floating, other };

/// Where a value of a line or a pattern takes its bytes from when the result
/// is written. Integers and lists of integers are written straight into the
/// result, whose size is worked out first, and texts are copied from the
/// caller's own; only the other kinds are rendered beforehand.
enum class ArgumentForm { borrowed, rendered, integer, integers, integerPieces };

/// One value of a line or a pattern. A borrowed text and the lists are views
/// of the caller's values, which outlive the call that made the argument.
struct Argument {
  ArgumentForm form = ArgumentForm::borrowed;
  std::string_view borrowed;
  std::string rendered;
  std::int64_t integer = 0;
  std::span<const std::int64_t> integers;
  std::span<const std::span<const std::int64_t>> pieces;
};

template <typename T> consteval ArgumentKind argumentKind() {
  if constexpr (std::same_as<T, double>)
    return ArgumentKind::floating;
  else if constexpr (Integer<T>)
    return ArgumentKind::integer;
  else if constexpr (std::convertible_to<const T &, std::string_view>)
    return ArgumentKind::text;
  else
    return ArgumentKind::other;
}

template <typename T>
concept PatternValue = std::same_as<T, double> || Formattable<T>;

/// Each kind goes the way its `formatValue` overload renders it; a double only
/// ever fills "%.2f".
template <typename T> Argument makeArgument(const T &value) {
  Argument argument;
  if constexpr (std::same_as<T, double>) {
    argument.form = ArgumentForm::rendered;
    argument.rendered = formatFixed2(value);
  } else if constexpr (Integer<T>) {
    argument.form = ArgumentForm::integer;
    argument.integer = static_cast<std::int64_t>(value);
  } else if constexpr (std::convertible_to<const T &, std::string_view>) {
    argument.borrowed = std::string_view(value);
  } else if constexpr (std::convertible_to<const T &, std::span<const std::int64_t>>) {
    argument.form = ArgumentForm::integers;
    argument.integers = std::span<const std::int64_t>(value);
  } else if constexpr (std::convertible_to<const T &,
                                           std::span<const std::span<const std::int64_t>>>) {
    argument.form = ArgumentForm::integerPieces;
    argument.pieces = std::span<const std::span<const std::int64_t>>(value);
  } else if constexpr (std::convertible_to<const T &, std::span<const std::string>> &&
                       !HasString<T>) {
    // As a span, so that a vector does not reach its deprecated overload.
    argument.form = ArgumentForm::rendered;
    argument.rendered = formatValue(std::span<const std::string>(value));
  } else {
    argument.form = ArgumentForm::rendered;
    argument.rendered = formatValue(value);
  }
  return argument;
}

/// The filled pattern, made at its exact size.
std::string fillPattern(std::string_view pattern, std::span<const Argument> arguments);
/// The filled pattern, made at its exact size and written in one request.
void printPattern(std::string_view pattern, std::span<const Argument> arguments);
/// The values joined by blanks and ended by a line feed, made at its exact
/// size and written in one request; a long first value's rendered text is
/// written from where it is, ahead of the rest, never copied into the line.
void printValues(std::span<const Argument> values);

void patternDoesNotMatchItsValues(); // not constexpr: calling it fails compilation

/// A pattern literal checked at compile time against the kinds of its values:
/// "%s" wants a text, "%d" an integer, "%.2f" a 64-bit floating value, "%v"
/// anything with a text form; no other "%" sequence is allowed.
template <typename... Values> class Pattern {
public:
  template <typename S>
    requires std::convertible_to<const S &, std::string_view>
  consteval Pattern(const S &text) : text_(text) {
    constexpr ArgumentKind kinds[] = {argumentKind<Values>()..., ArgumentKind::other};
    std::size_t next = 0;
    for (std::size_t i = 0; i < text_.size(); ++i) {
      if (text_[i] != '%')
        continue;
      const std::string_view rest = text_.substr(i + 1);
      if (next >= sizeof...(Values))
        patternDoesNotMatchItsValues();
      const ArgumentKind kind = kinds[next++];
      if (rest.starts_with("s")) {
        if (kind != ArgumentKind::text)
          patternDoesNotMatchItsValues();
      } else if (rest.starts_with("d")) {
        if (kind != ArgumentKind::integer)
          patternDoesNotMatchItsValues();
      } else if (rest.starts_with(".2f")) {
        if (kind != ArgumentKind::floating)
          patternDoesNotMatchItsValues();
        i += 2;
      } else if (rest.starts_with("v")) {
        if (kind == ArgumentKind::floating)
          patternDoesNotMatchItsValues();
      } else {
        patternDoesNotMatchItsValues();
      }
      ++i;
    }
    if (next != sizeof...(Values))
      patternDoesNotMatchItsValues();
  }
  constexpr std::string_view text() const { return text_; }

private:
  std::string_view text_;
};

} // namespace detail

/// Writes the values as one line: one blank between every two values, one
/// line feed at the end, all in one write request. The line is made at its
/// exact size, a list of integers is written into it straight away, and a
/// long first value rendered beforehand (a record's text) is written from its
/// own text, however much room that text has, so the longest line costs its
/// own size and little more.
template <Formattable First, Formattable... Rest>
void printLine(const First &first, const Rest &...rest) {
  const std::array<detail::Argument, 1 + sizeof...(Rest)> values{detail::makeArgument(first),
                                                                 detail::makeArgument(rest)...};
  detail::printValues(values);
}

/// Fills the pattern's placeholders with the values, in order. A value is
/// never read as a pattern: a word holding "%" comes out unchanged.
template <detail::PatternValue... Values>
std::string formatText(detail::Pattern<std::type_identity_t<Values>...> pattern,
                       const Values &...values) {
  const std::array<detail::Argument, sizeof...(Values)> arguments{detail::makeArgument(values)...};
  return detail::fillPattern(pattern.text(), arguments);
}

/// Like `formatText`, then the result goes to standard output in one write;
/// nothing is added, so a pattern that ends a line carries its own "\n".
template <detail::PatternValue... Values>
void printText(detail::Pattern<std::type_identity_t<Values>...> pattern, const Values &...values) {
  const std::array<detail::Argument, sizeof...(Values)> arguments{detail::makeArgument(values)...};
  detail::printPattern(pattern.text(), arguments);
}

} // namespace console

#endif // CONSOLE_OUTPUT_H
