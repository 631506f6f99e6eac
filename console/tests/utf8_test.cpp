#include "console/utf8.h"

#include "fixtures.h" // the 25 white-space characters, encoded by hand

#include <gtest/gtest.h>

#include <algorithm> // std::ranges::any_of
#include <cstddef>
#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;

struct DecodeCase {
  std::string_view name;
  std::string_view text; // the character at position 0, and what follows it
  char32_t value;
  std::size_t length;
  bool valid;
};

// A byte that begins no well-formed sequence: U+FFFD of length 1, not valid.
constexpr DecodeCase invalid(std::string_view name, std::string_view text) {
  return {name, text, 0xFFFD, 1, false};
}

// Grouped by kind, each range at both of its ends. A literal is split where a
// hex escape would take the letter after it.
constexpr DecodeCase decodeCases[] = {
    // Well-formed: the ends of each length and of each narrowed second byte.
    {"U+0000", "\0x"sv, 0x0000, 1, true},
    {"U+007F", "\x7F", 0x007F, 1, true},
    {"U+0080", "\xC2\x80", 0x0080, 2, true},
    {"U+00E9", "\xC3\xA9", 0x00E9, 2, true},
    {"U+07FF", "\xDF\xBF", 0x07FF, 2, true},
    {"U+0800, the least after E0", "\xE0\xA0\x80", 0x0800, 3, true},
    {"U+20AC", "\xE2\x82\xAC", 0x20AC, 3, true},
    {"U+D7FF, the last before the surrogates", "\xED\x9F\xBF", 0xD7FF, 3, true},
    {"U+E000, the first after the surrogates", "\xEE\x80\x80", 0xE000, 3, true},
    {"U+FFFD itself", "\xEF\xBF\xBD", 0xFFFD, 3, true},
    {"U+FFFF", "\xEF\xBF\xBF", 0xFFFF, 3, true},
    {"U+10000, the least after F0", "\xF0\x90\x80\x80", 0x10000, 4, true},
    {"U+1F600", "\xF0\x9F\x98\x80", 0x1F600, 4, true},
    {"U+10FFFF, the greatest", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
    {"a character, then another", "\xC3\xA9\xC3\xA9", 0x00E9, 2, true},
    // Overlong forms.
    invalid("overlong U+0000 in two bytes", "\xC0\x80"),
    invalid("overlong solidus in two bytes", "\xC0\xAF"),
    invalid("overlong U+007F in two bytes", "\xC1\xBF"),
    invalid("overlong U+0000 in three bytes", "\xE0\x80\x80"),
    invalid("overlong U+07FF in three bytes", "\xE0\x9F\xBF"),
    invalid("overlong U+0000 in four bytes", "\xF0\x80\x80\x80"),
    invalid("overlong U+FFFF in four bytes", "\xF0\x8F\xBF\xBF"),
    // Surrogates.
    invalid("U+D800, the first surrogate", "\xED\xA0\x80"),
    invalid("U+DBFF, the last high surrogate", "\xED\xAF\xBF"),
    invalid("U+DC00, the first low surrogate", "\xED\xB0\x80"),
    invalid("U+DFFF, the last surrogate", "\xED\xBF\xBF"),
    invalid("a surrogate pair", "\xED\xA0\xBD\xED\xB8\x80"),
    // Above U+10FFFF.
    invalid("U+110000 after F4", "\xF4\x90\x80\x80"),
    invalid("U+13FFFF after F4", "\xF4\xBF\xBF\xBF"),
    invalid("U+14FFFF after F5", "\xF5\x8F\xBF\xBF"),
    invalid("U+1FFFFF after F7", "\xF7\xBF\xBF\xBF"),
    // Cut short, by the end of the text or by a byte that cannot continue.
    invalid("two-byte lead at the end", "\xC2"),
    invalid("three-byte lead at the end", "\xE2"),
    invalid("four-byte lead at the end", "\xF0"),
    invalid("three bytes less the last", "\xE2\x82"),
    invalid("four bytes less the last", "\xF0\x9F\x98"),
    invalid("two bytes, ASCII second", "\xC3"
                                       "A"),
    invalid("three bytes, ASCII second", "\xE2"
                                         "A\xAC"),
    invalid("three bytes, ASCII third", "\xE2\x82"
                                        "A"),
    invalid("four bytes, ASCII fourth", "\xF0\x9F\x98"
                                        "A"),
    invalid("two bytes, a lead second", "\xC3\xC3\xA9"),
    invalid("three bytes, a lead third", "\xE2\x82\xE2\x82\xAC"),
    invalid("three bytes, C0 second", "\xE2\xC0\x80"),
    // Lone continuation bytes.
    invalid("lone 80", "\x80"),
    invalid("lone BF", "\xBF"),
    invalid("continuation after continuation", "\x80\x80"),
    invalid("continuation before ASCII", "\xA0"
                                         "A"),
    invalid("continuation before a character", "\x85\xC3\xA9"),
    // Each lead that no well-formed sequence has, before continuation bytes.
    invalid("lead C0", "\xC0\x80\x80\x80"),
    invalid("lead C1", "\xC1\x80\x80\x80"),
    invalid("lead F5", "\xF5\x80\x80\x80"),
    invalid("lead F6", "\xF6\x80\x80\x80"),
    invalid("lead F7", "\xF7\x80\x80\x80"),
    invalid("lead F8, the old five-byte form", "\xF8\x88\x80\x80\x80"),
    invalid("lead F9", "\xF9\x80\x80\x80\x80"),
    invalid("lead FA", "\xFA\x80\x80\x80\x80"),
    invalid("lead FB", "\xFB\x80\x80\x80\x80"),
    invalid("lead FC, the old six-byte form", "\xFC\x84\x80\x80\x80\x80"),
    invalid("lead FD", "\xFD\x80\x80\x80\x80\x80"),
    invalid("lead FE", "\xFE\x80\x80\x80"),
    invalid("lead FF", "\xFF\x80\x80\x80"),
};

// decodeUtf8 is constexpr; the table above is checked at run time, where a
// failure names its row.
static_assert(console::decodeUtf8("\xE2\x82\xAC"sv, 0).value == 0x20AC);

TEST(DecodeUtf8, ValueLengthAndValidityByKind) {
  for (const DecodeCase &c : decodeCases) {
    SCOPED_TRACE(std::string(c.name));
    const console::CodePoint got = console::decodeUtf8(c.text, 0);
    EXPECT_EQ(got.value, c.value);
    EXPECT_EQ(got.length, c.length);
    EXPECT_EQ(got.valid, c.valid);
    // The same character after a byte of another: only the bytes from the
    // position on count.
    std::string after = "x";
    after += c.text;
    const console::CodePoint moved = console::decodeUtf8(after, 1);
    EXPECT_EQ(moved.value, c.value);
    EXPECT_EQ(moved.length, c.length);
    EXPECT_EQ(moved.valid, c.valid);
  }
}

// Alone, every byte below 80 is its own character and every other byte is
// invalid: a continuation, a lead no sequence has, or a sequence cut short.
TEST(DecodeUtf8, EveryByteAlone) {
  for (unsigned byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    const std::string text(1, static_cast<char>(byte));
    const console::CodePoint got = console::decodeUtf8(text, 0);
    EXPECT_EQ(got.length, 1u);
    EXPECT_EQ(got.valid, byte < 0x80);
    EXPECT_EQ(got.value, byte < 0x80 ? char32_t{byte} : char32_t{0xFFFD});
  }
}

// The 25 of the fixture are white space, and no other code point is.
TEST(IsWhiteSpace, ExactlyTheTwentyFive) {
  for (const std::string_view space : fixtures::whiteSpaceCharacters) {
    SCOPED_TRACE(testing::PrintToString(std::string(space)));
    const console::CodePoint c = console::decodeUtf8(space, 0);
    EXPECT_TRUE(c.valid);
    EXPECT_EQ(c.length, space.size());
    EXPECT_TRUE(console::isWhiteSpace(c.value));
  }
  std::size_t count = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c)
    if (console::isWhiteSpace(c))
      ++count;
  EXPECT_EQ(count, std::size(fixtures::whiteSpaceCharacters));
  EXPECT_FALSE(console::isWhiteSpace(0x110000));
  EXPECT_FALSE(console::isWhiteSpace(0xFFFFFFFF));
}

// The bytes that the scanner stops at (its SSE2 ranges come from the same
// table) are exactly the first bytes of the 25.
TEST(MayStartWhiteSpace, TheFirstBytesOfTheTwentyFive) {
  for (unsigned byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    const bool first =
        std::ranges::any_of(fixtures::whiteSpaceCharacters, [byte](std::string_view space) {
          return static_cast<unsigned char>(space[0]) == byte;
        });
    EXPECT_EQ(console::detail::mayStartWhiteSpace(static_cast<unsigned char>(byte)), first);
  }
}

} // namespace
