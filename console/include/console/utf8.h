// File: console/utf8.h
// The one UTF-8 decoder of the system (strict, as RFC 3629 defines it) and the
// one white-space test that every reader of input shares.
#ifndef CONSOLE_UTF8_H
#define CONSOLE_UTF8_H

#include <cstddef>
#include <string_view>

namespace console {

inline constexpr char32_t replacementCharacter = 0xFFFD;

namespace utf8 {

/// How many bytes the sequence led by `lead` holds: 1 to 4, or 0 when the byte
/// cannot begin a well-formed sequence (a continuation byte, C0, C1, F5-FF).
constexpr int sequenceLength(unsigned char lead) {
  if (lead < 0x80)
    return 1;
  if (lead < 0xC2)
    return 0;
  if (lead < 0xE0)
    return 2;
  if (lead < 0xF0)
    return 3;
  if (lead < 0xF5)
    return 4;
  return 0;
}

/// Whether `byte` may stand at position `index` (1 to 3) of a sequence led by
/// `lead`. The narrowed second-byte ranges are what rule out overlong forms,
/// surrogates and values above U+10FFFF.
constexpr bool continues(unsigned char lead, int index, unsigned char byte) {
  unsigned char low = 0x80, high = 0xBF;
  if (index == 1) {
    if (lead == 0xE0)
      low = 0xA0;
    else if (lead == 0xED)
      high = 0x9F;
    else if (lead == 0xF0)
      low = 0x90;
    else if (lead == 0xF4)
      high = 0x8F;
  }
  return byte >= low && byte <= high;
}

} // namespace utf8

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
  const int length = utf8::sequenceLength(lead);
  if (length == 1)
    return {lead, 1, true};
  if (length == 0 || text.size() - position < static_cast<std::size_t>(length))
    return {replacementCharacter, 1, false};
  char32_t value = lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[position + static_cast<std::size_t>(i)]);
    if (!utf8::continues(lead, i, byte))
      return {replacementCharacter, 1, false};
    value = (value << 6) | (byte & 0x3F);
  }
  return {value, static_cast<std::size_t>(length), true};
}

/// The 25 white-space characters, and nothing else.
constexpr bool isWhiteSpace(char32_t c) {
  if (c < 0x80)
    return (c >= 0x09 && c <= 0x0D) || c == 0x20;
  switch (c) {
  case 0x85:
  case 0xA0:
  case 0x1680:
  case 0x2028:
  case 0x2029:
  case 0x202F:
  case 0x205F:
  case 0x3000:
    return true;
  default:
    return c >= 0x2000 && c <= 0x200A;
  }
}

namespace utf8 {

/// Whether a white-space character can begin with this byte. A byte outside
/// 80-BF always begins a character of its own (no well-formed sequence holds
/// it in the middle), so a scan may skip every byte for which this is false.
constexpr bool mayStartWhiteSpace(unsigned char byte) {
  return (byte >= 0x09 && byte <= 0x0D) || byte == 0x20 || byte == 0xC2 ||
         (byte >= 0xE1 && byte <= 0xE3);
}

/// The length of the white-space character at `text[position]`, or 0 when the
/// character there is not white space.
constexpr std::size_t whiteSpaceLength(std::string_view text, std::size_t position) {
  const auto byte = static_cast<unsigned char>(text[position]);
  if (!mayStartWhiteSpace(byte))
    return 0;
  if (byte < 0x80)
    return 1;
  const CodePoint c = decodeUtf8(text, position);
  return isWhiteSpace(c.value) ? c.length : 0;
}

} // namespace utf8
} // namespace console

#endif // CONSOLE_UTF8_H
