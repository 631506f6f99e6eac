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
#include <cstring>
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

/// What a list of integers that is not a span hands its numbers to, so that
/// the library writes its text: a list type opts in with a function found by
/// argument-dependent lookup,
///   void handNumbers(console::NumberSink &sink, const List &list);
/// that calls `sink.put` with its numbers, in order, in blocks of any size
/// (a small array on the stack will do). It is called once to measure the
/// text and once to write it, and must hand over the same numbers each time.
/// A list that knows, without looking at each number, that a stretch of its
/// numbers all lie between two numbers of the same width (as a sorted list
/// does) may offer the stretch to `putUnseen` first when `measuresOnly()`.
class NumberSink {
public:
  /// The list's next numbers, in order.
  void put(std::span<const std::int64_t> numbers);
  /// Like `put`, for numbers that never go down, as a sorted list's: a block
  /// whose first and last number have the same width is taken at once, with
  /// no look at each one's width (a block that does go down gets wrong
  /// bytes, never bytes written out of place).
  void putAscending(std::span<const std::int64_t> numbers);
  /// Whether the sink only counts the bytes of the text, so that
  /// `putUnseen` may take stretches of numbers without their values.
  bool measuresOnly() const { return out_ == nullptr; }
  /// Takes the list's next `count` numbers without their values, each of
  /// them no smaller than `low` and no larger than `high`: true when the sink
  /// measures and `high <= sameWidthUpTo(low)`; false otherwise, when the
  /// numbers must come through `put` (a list that lies about its bounds gets
  /// wrong bytes, never bytes written out of place).
  [[nodiscard]] bool putUnseen(std::uint64_t count, std::int64_t low, std::int64_t high);
  /// The largest number whose text is as long as that of `number`: 9 for 0
  /// to 9, 99 for 10 to 99, ...; for a negative number, the number itself.
  static std::int64_t sameWidthUpTo(std::int64_t number);

  /// A sink that measures (`out` null) or writes at `out`, any byte up to
  /// `limit` being its to write; `first` when the next number is the list's
  /// first, which has no blank before it. For the library's own use.
  NumberSink(char *out, const char *limit, bool first) : out_(out), limit_(limit), first_(first) {}
  std::uint64_t measured() const { return measured_; }
  char *end() const { return out_; }

private:
  void putOne(std::int64_t number);
  void putFirst(std::uint64_t value);
  void startWidth(std::uint64_t value);

  char *out_;
  const char *limit_;
  bool first_;
  std::uint64_t measured_ = 0;
  // The width of the last number met, and the range of the numbers that
  // share it: lists come in long runs of one width, and along a run one
  // comparison that is nearly always foreseen stands in for the count.
  std::uint64_t low_ = 0;
  std::uint64_t span_ = 0; // empty, so that the first number starts a run
  unsigned width_ = 0;
};

/// A list of integers that hands its numbers over to a `NumberSink`.
template <typename T>
concept NumberList = requires(NumberSink &sink, const T &list) {
  handNumbers(sink, list);
};

/// Where a piece of a list stands in it: the piece that holds the list's
/// start opens it with "[", the one that holds its end closes it with "]",
/// and a number has a blank before it when numbers of the list come before
/// it, in its piece or in those before. The pieces of a list cut anywhere,
/// empty ones too, each rendered in its place, give the text of the whole
/// list one after the other.
struct ListPiece {
  bool opens = true;
  bool closes = true;
  bool numbersBefore = false; // in the pieces before this one
};

namespace detail {
std::string formatInteger(std::int64_t number);
std::string formatIntegers(std::span<const std::int64_t> numbers);
std::string formatIntegerPieces(std::span<const std::span<const std::int64_t>> pieces);
/// The "%.2f" form: correctly rounded from the exact binary value, ties to
/// even, sign kept on negative zero, never an exponent.
std::string formatFixed2(double number);

/// A size that does not fit in std::size_t (only where it is 32 bits wide)
/// becomes the largest one, which no allocation can give.
inline std::size_t sizeOrMost(std::uint64_t size) {
  return size > static_cast<std::size_t>(-1) ? static_cast<std::size_t>(-1)
                                             : static_cast<std::size_t>(size);
}

/// A list that hands its numbers over, seen through one non-template call.
struct NumberSource {
  const void *list;
  void (*hand)(NumberSink &sink, const void *list);
};
template <NumberList T> NumberSource numberSourceOf(const T &list) {
  return {&list,
          [](NumberSink &sink, const void *l) { handNumbers(sink, *static_cast<const T *>(l)); }};
}
// Inline, since a list of one number costs little more than the calls.
inline std::size_t listPieceSize(NumberSource source, ListPiece piece) {
  NumberSink sink(nullptr, nullptr, !piece.numbersBefore);
  source.hand(sink, source.list);
  return sizeOrMost(sink.measured() + (piece.opens ? 1 : 0) + (piece.closes ? 1 : 0));
}
/// The numbers stop short of the "]", whatever a list hands over.
inline char *formatListPieceTo(char *out, const char *limit, NumberSource source, ListPiece piece) {
  if (piece.opens)
    *out++ = '[';
  NumberSink sink(out, piece.closes ? limit - 1 : limit, !piece.numbersBefore);
  source.hand(sink, source.list);
  out = sink.end();
  if (piece.closes)
    *out++ = ']';
  return out;
}
std::string formatNumberList(NumberSource source);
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
/// empty piece adds nothing, and no pieces at all is "[]". Deprecated in 1.2,
/// gone in 2.0: a list kept in blocks hands them over through `NumberSink`.
[[deprecated(
    "give the list type a handNumbers(console::NumberSink &, const List &)")]] inline std::string
formatValue(std::span<const std::span<const std::int64_t>> pieces) {
  return detail::formatIntegerPieces(pieces);
}

/// A list of integers of the program's own (see `NumberSink`): as a span of
/// its numbers would render.
template <NumberList T> std::string formatValue(const T &list) {
  return detail::formatNumberList(detail::numberSourceOf(list));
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
enum class ArgumentForm { borrowed, rendered, integer, integers, integerPieces, numberList };

/// One value of a line or a pattern. A borrowed text and the lists are views
/// of the caller's values, which outlive the call that made the argument.
struct Argument {
  ArgumentForm form = ArgumentForm::borrowed;
  std::string_view borrowed;
  std::string rendered;
  std::int64_t integer = 0;
  std::span<const std::int64_t> integers;
  std::span<const std::span<const std::int64_t>> pieces;
  NumberSource numbers{};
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
  } else if constexpr (NumberList<T>) {
    argument.form = ArgumentForm::numberList;
    argument.numbers = numberSourceOf(value);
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
      start_[next] = i;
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
  /// The pattern's own characters before placeholder `k`, after the one
  /// before it; for `k` the number of values, those after the last.
  constexpr std::string_view textBefore(std::size_t k) const {
    const std::size_t from = k == 0 ? 0 : start_[k - 1] + placeholderSize(start_[k - 1]);
    return text_.substr(from, (k < sizeof...(Values) ? start_[k] : text_.size()) - from);
  }
  /// The bytes of all of those, which every filling of the pattern holds.
  constexpr std::size_t ownBytes() const {
    std::size_t bytes = text_.size();
    for (const std::size_t start : start_)
      bytes -= placeholderSize(start);
    return bytes;
  }

private:
  constexpr std::size_t placeholderSize(std::size_t start) const {
    return text_[start + 1] == '.' ? 4 : 2;
  }

  std::string_view text_;
  std::array<std::size_t, sizeof...(Values)> start_{}; // where each placeholder begins
};

std::size_t argumentSize(const Argument &argument);
char *putArgument(char *out, char *limit, const Argument &argument);
/// The few bytes of a pattern between its placeholders, or a word: up to 16
/// bytes as two copies of a fixed size that overlap, where a call of memcpy
/// would cost more than the copy.
inline char *putText(char *out, std::string_view text) {
  const std::size_t n = text.size();
  const char *const from = text.data();
  if (n >= 8 && n <= 16) {
    std::memcpy(out, from, 8);
    std::memcpy(out + n - 8, from + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(out, from, 4);
    std::memcpy(out + n - 4, from + n - 4, 4);
  } else if (n < 4) {
    for (std::size_t i = 0; i < n; ++i)
      out[i] = from[i];
  } else {
    std::memcpy(out, from, n);
  }
  return out + n;
}

/// The size of one value in a pattern: a text's and a list's without an
/// argument made for them, which a report of millions of lines notices.
template <typename T> std::size_t valueSize(const T &value) {
  if constexpr (!std::same_as<T, double> && !Integer<T> &&
                std::convertible_to<const T &, std::string_view>)
    return std::string_view(value).size();
  else if constexpr (NumberList<T> && !std::same_as<T, double> && !Integer<T>)
    return listPieceSize(numberSourceOf(value), ListPiece{});
  else
    return argumentSize(makeArgument(value));
}

template <typename T> char *putValue(char *out, char *limit, const T &value) {
  if constexpr (!std::same_as<T, double> && !Integer<T> &&
                std::convertible_to<const T &, std::string_view>)
    return putText(out, std::string_view(value));
  else if constexpr (NumberList<T> && !std::same_as<T, double> && !Integer<T>)
    return formatListPieceTo(out, limit, numberSourceOf(value), ListPiece{});
  else
    return putArgument(out, limit, makeArgument(value));
}

/// a + b, or the largest size where that does not fit: a size that no
/// allocation can give.
inline std::size_t addSizes(std::size_t a, std::size_t b) {
  return b > static_cast<std::size_t>(-1) - a ? static_cast<std::size_t>(-1) : a + b;
}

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

/// The size of the text that `formatText` gives for the same pattern and
/// values: for a caller that renders lines ahead into buffers of its own
/// with `formatTo`, and writes them later with `printFormatted` or
/// `printLines`.
template <detail::PatternValue... Values>
std::size_t formattedSize(detail::Pattern<std::type_identity_t<Values>...> pattern,
                          const Values &...values) {
  std::size_t size = pattern.ownBytes();
  ((size = detail::addSizes(size, detail::valueSize(values))), ...);
  return size;
}

/// Writes the text that `formatText` gives at the start of `buffer`, which
/// holds at least `formattedSize` bytes of the same call, and returns its
/// end. The bytes of `buffer` after the text may be written over: a line
/// rendered just before the next one in one buffer costs nothing for it.
template <detail::PatternValue... Values>
char *formatTo(std::span<char> buffer, detail::Pattern<std::type_identity_t<Values>...> pattern,
               const Values &...values) {
  char *out = buffer.data();
  char *const limit = out + buffer.size();
  std::size_t k = 0;
  ((out = detail::putText(out, pattern.textBefore(k++)),
    out = detail::putValue(out, limit, values)),
   ...);
  return detail::putText(out, pattern.textBefore(k));
}

/// Writes a text that `formatTo` rendered as `printText` would have written
/// it: in one write request (the rest after a partial one), adding nothing.
void printFormatted(std::string_view text);

/// Writes `lines`, whole lines one after the other (each up to and with its
/// 0x0A; the last may have none), one write request per line, in order, and
/// no other thread's line between them.
void printLines(std::string_view lines);

/// The size of the text of `piece`, a piece of a list in the place `where`
/// (see `ListPiece`): its numbers with one blank before each but the list's
/// first, and the brackets of the ends it holds.
template <NumberList T> std::size_t listPieceSize(const T &piece, ListPiece where) {
  return detail::listPieceSize(detail::numberSourceOf(piece), where);
}

/// Writes the text of `piece` in the place `where` at the start of `buffer`,
/// which holds at least `listPieceSize` bytes of it, and returns its end.
/// Unlike `formatTo`, nothing of `buffer` after the text is written, so the
/// pieces of one list can be rendered side by side, by several threads.
template <NumberList T>
char *formatListPieceTo(std::span<char> buffer, const T &piece, ListPiece where) {
  return detail::formatListPieceTo(buffer.data(), buffer.data() + buffer.size(),
                                   detail::numberSourceOf(piece), where);
}

} // namespace console

#endif // CONSOLE_OUTPUT_H
