// File: console/detail/utf8.h
// The UTF-8 byte ranges and the one table of white space that console/utf8.h,
// the readers and the scanner are built on. Not part of the interface (see
// "Versioni" in the README): any release may change it.
#ifndef CONSOLE_DETAIL_UTF8_H
#define CONSOLE_DETAIL_UTF8_H

namespace console::detail {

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

/// The 25 white-space characters, in ascending order: the one definition that
/// isWhiteSpace and the scanner's byte classes (its SSE2 ranges included) are
/// all made from.
inline constexpr char32_t whiteSpaceCharacters[] = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

/// Whether the UTF-8 form of a white-space character can begin with this
/// byte. A byte outside 80-BF always begins a character of its own (no
/// well-formed sequence holds it in the middle), so a scan may skip every byte
/// for which this is false.
constexpr bool mayStartWhiteSpace(unsigned char byte) {
  for (const char32_t c : whiteSpaceCharacters) {
    // The first byte of the character's UTF-8 form (RFC 3629, section 3).
    const char32_t first = c < 0x80      ? c
                           : c < 0x800   ? (0xC0 | (c >> 6))
                           : c < 0x10000 ? (0xE0 | (c >> 12))
                                         : (0xF0 | (c >> 18));
    if (first == byte)
      return true;
  }
  return false;
}

} // namespace console::detail

#endif // CONSOLE_DETAIL_UTF8_H
