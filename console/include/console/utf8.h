// File: console/utf8.h
// The one UTF-8 decoder of the system (strict, as RFC 3629 defines it) and the
// one white-space test that every reader of input shares.
#ifndef CONSOLE_UTF8_H
#define CONSOLE_UTF8_H

// The headers are C++20 throughout (std::span, concepts); an older standard
// would fail further down with errors that do not say why.
#if __cplusplus < 202002L
#error "console needs C++20: compile with -std=c++20 or later"
#endif

#include "console/detail/utf8.h" // sequenceLength, continues, whiteSpaceCharacters

#include <cstddef>
#include <string_view>

namespace console {

inline constexpr char32_t replacementCharacter = 0xFFFD;

/// One decoded character: its code point and how many bytes it took. A byte
/// that does not begin a well-formed sequence is U+FFFD of length 1, so that
/// decoding resumes at the very next byte.
struct CodePoint {
  char32_t value;
  std::size_t length;
  bool valid;
};

/// Decodes the character that begins at `text[position]` (position < size).
constexpr CodePoint decodeUtf8(std::string_view text, std::size_t position) {
  const auto lead = static_cast<unsigned char>(text[position]);
  const int length = detail::sequenceLength(lead);
  if (length == 1)
    return {lead, 1, true};
  if (length == 0 || text.size() - position < static_cast<std::size_t>(length))
    return {replacementCharacter, 1, false};
  char32_t value = lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[position + static_cast<std::size_t>(i)]);
    if (!detail::continues(lead, i, byte))
      return {replacementCharacter, 1, false};
    value = (value << 6) | (byte & 0x3F);
  }
  return {value, static_cast<std::size_t>(length), true};
}

/// The 25 white-space characters, and nothing else.
constexpr bool isWhiteSpace(char32_t c) {
  for (const char32_t space : detail::whiteSpaceCharacters)
    if (space >= c)
      return space == c; // the table is in ascending order
  return false;
}

/// The byte-level helpers of the library's readers and scanner, which these
/// names made public in 1.0 and 1.1: deprecated in 1.2, gone in 2.0. Each
/// forwards to the library's own (console/detail/utf8.h); decodeUtf8 and
/// isWhiteSpace answer what a user needs of them.
namespace utf8 {

[[deprecated("use console::decodeUtf8")]] constexpr int sequenceLength(unsigned char lead) {
  return detail::sequenceLength(lead);
}

[[deprecated("use console::decodeUtf8")]] constexpr bool continues(unsigned char lead, int index,
                                                                   unsigned char byte) {
  return detail::continues(lead, index, byte);
}

[[deprecated("use console::decodeUtf8 and console::isWhiteSpace")]] constexpr bool
mayStartWhiteSpace(unsigned char byte) {
  return detail::mayStartWhiteSpace(byte);
}

/// The length of the white-space character at `text[position]`, or 0 when the
/// character there is not white space: its replacement, spelled out.
[[deprecated("use console::decodeUtf8 and console::isWhiteSpace")]] constexpr std::size_t
whiteSpaceLength(std::string_view text, std::size_t position) {
  const CodePoint c = decodeUtf8(text, position);
  return c.valid && isWhiteSpace(c.value) ? c.length : 0;
}

} // namespace utf8
} // namespace console

#endif // CONSOLE_UTF8_H
