// Fuzz target: the standard-input readers over arbitrary bytes, driven by a
// script of requests that the input chooses.
//
// Input: one byte giving the number of requests (1 to 16), one byte per
// request (low two bits: 0 readTokens with one target, 1 with two, 2 or 3
// readInteger), two bytes that may place one read failure inside the input
// (top bit set: at offset (low 15 bits) modulo its size), then the bytes that
// the requests read.
//
// Each request is checked against a model written from the documented rules:
// status, every target, and the exact offset the descriptor is left at. The
// model decodes UTF-8 with byte ranges of its own, RFC 3629's table, and knows
// white space from a list of its own, so that a fault in the library's
// ranges or in its white-space table cannot hide in the model as well. The
// properties that need no model are checked on their own as well: a token is
// never empty, holds no white space and is well-formed UTF-8; nothing is ever
// given back; a target that is not filled keeps its value.
#include "faulty_read.h"
#include "support.h"

#include "console/input.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace {

using console::ReadStatus;

/// The well-formed sequences of RFC 3629 (section 4, "UTF8-char"), a row per
/// range of first bytes: the range that the second byte must be in, every
/// later byte being 80-BF.
struct Utf8Form {
  unsigned char firstLow, firstHigh;
  unsigned char secondLow, secondHigh;
  std::size_t length;
};

constexpr Utf8Form utf8Forms[] = {
    {0x00, 0x7F, 0x00, 0x00, 1}, // UTF8-1 = %x00-7F
    {0xC2, 0xDF, 0x80, 0xBF, 2}, // UTF8-2 = %xC2-DF UTF8-tail
    {0xE0, 0xE0, 0xA0, 0xBF, 3}, // UTF8-3 = %xE0 %xA0-BF UTF8-tail
    {0xE1, 0xEC, 0x80, 0xBF, 3}, //        / %xE1-EC 2( UTF8-tail )
    {0xED, 0xED, 0x80, 0x9F, 3}, //        / %xED %x80-9F UTF8-tail
    {0xEE, 0xEF, 0x80, 0xBF, 3}, //        / %xEE-EF 2( UTF8-tail )
    {0xF0, 0xF0, 0x90, 0xBF, 4}, // UTF8-4 = %xF0 %x90-BF 2( UTF8-tail )
    {0xF1, 0xF3, 0x80, 0xBF, 4}, //        / %xF1-F3 3( UTF8-tail )
    {0xF4, 0xF4, 0x80, 0x8F, 4}, //        / %xF4 %x80-8F 2( UTF8-tail )
};

/// The bits of the first byte that belong to the value, by sequence length.
constexpr char32_t firstByteBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};

/// The character at `at` as the model reads it.
struct Decoded {
  bool valid = false;
  char32_t value = 0xFFFD; // U+FFFD when not valid
  std::size_t length = 1;  // bytes of the character; 1 when not valid
  /// The bytes that a reader taking one byte at a time has taken when it
  /// knows: the character's, or, when the first byte begins no well-formed
  /// sequence, up to and including the first byte that cannot continue it,
  /// or up to the end.
  std::size_t decided = 1;
};

Decoded decodeAt(std::string_view text, std::size_t at) {
  const auto first = static_cast<unsigned char>(text[at]);
  const Utf8Form *form = nullptr;
  for (const Utf8Form &candidate : utf8Forms)
    if (first >= candidate.firstLow && first <= candidate.firstHigh)
      form = &candidate;
  Decoded decoded;
  if (form == nullptr)
    return decoded;
  char32_t value = first & firstByteBits[form->length];
  for (std::size_t k = 1; k < form->length; ++k) {
    if (at + k == text.size()) {
      decoded.decided = k;
      return decoded;
    }
    const auto byte = static_cast<unsigned char>(text[at + k]);
    const unsigned char low = k == 1 ? form->secondLow : 0x80;
    const unsigned char high = k == 1 ? form->secondHigh : 0xBF;
    if (byte < low || byte > high) {
      decoded.decided = k + 1;
      return decoded;
    }
    value = (value << 6) | (byte & 0x3Fu);
  }
  return {true, value, form->length, form->length};
}

/// The white space of doc/console.md ("Characters and white space").
bool isWhite(char32_t c) {
  constexpr char32_t ranges[][2] = {
      {0x0009, 0x000D}, {0x0020, 0x0020}, {0x0085, 0x0085}, {0x00A0, 0x00A0}, {0x1680, 0x1680},
      {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000}};
  for (const auto &range : ranges)
    if (c >= range[0] && c <= range[1])
      return true;
  return false;
}

enum class Got { character, end, failure };

/// One character as a request sees it.
struct Seen {
  Got got = Got::end;
  char32_t value = 0;     // U+FFFD for a byte that begins no well-formed sequence
  std::size_t length = 0; // bytes it stands for in the input (1 when malformed)
  bool white = false;
  std::string stored; // what a token holds for it
};

/// The input as the rules describe it: taken byte by byte, never ahead of the
/// character being decided, with the bytes taken to decide a malformed one
/// dropped when the request ends.
class Model {
public:
  Model(std::string_view input, std::size_t failAt) : input_(input), failAt_(failAt) {}

  std::size_t taken() const { return taken_; }

  ReadStatus readTokens(std::string *const *targets, std::size_t count) {
    std::size_t at = taken_;
    for (std::size_t t = 0; t < count; ++t) {
      Seen seen = skipWhiteSpace(at);
      if (seen.got == Got::failure)
        return ReadStatus::readFailure;
      if (seen.got == Got::end)
        return ReadStatus::endOfInput;
      std::string token;
      while (seen.got == Got::character && !seen.white) {
        token += seen.stored;
        at += seen.length;
        seen = look(at);
      }
      if (seen.got == Got::failure)
        return ReadStatus::readFailure;
      *targets[t] = token;
    }
    return ReadStatus::ok;
  }

  ReadStatus readInteger(std::int64_t &target) {
    std::size_t at = taken_;
    Seen seen = skipWhiteSpace(at);
    if (seen.got == Got::failure)
      return ReadStatus::readFailure;
    if (seen.got == Got::end)
      return ReadStatus::endOfInput;
    std::string token;
    const auto next = [&] {
      token += static_cast<char>(seen.value);
      at += seen.length;
      seen = look(at);
    };
    if (is(seen, U'+') || is(seen, U'-')) {
      next();
      if (seen.got == Got::failure)
        return ReadStatus::readFailure;
      if (seen.got == Got::end)
        return ReadStatus::endOfInput;
    }
    std::u32string_view digits = U"0123456789_";
    if (is(seen, U'0')) {
      next();
      digits = U"01234567_";
      if (is(seen, U'b') || is(seen, U'B')) {
        digits = U"01_";
        next();
      } else if (is(seen, U'o') || is(seen, U'O')) {
        next();
      } else if (is(seen, U'x') || is(seen, U'X')) {
        digits = U"0123456789abcdefABCDEF_";
        next();
      }
    } else if (!in(seen, digits)) {
      return ReadStatus::badInteger;
    }
    while (in(seen, digits))
      next();
    if (seen.got == Got::failure)
      return ReadStatus::readFailure;
    const std::optional<std::int64_t> value = convert(token);
    if (!value)
      return ReadStatus::badInteger;
    target = *value;
    return ReadStatus::ok;
  }

private:
  static bool is(const Seen &seen, char32_t c) {
    return seen.got == Got::character && seen.value == c;
  }
  static bool in(const Seen &seen, std::u32string_view set) {
    return seen.got == Got::character && set.find(seen.value) != std::u32string_view::npos;
  }

  Seen skipWhiteSpace(std::size_t &at) {
    Seen seen = look(at);
    while (seen.got == Got::character && seen.white) {
      at += seen.length;
      seen = look(at);
    }
    return seen;
  }

  /// The character at `at`, taking from the input the bytes needed to decide
  /// it that were not taken before.
  Seen look(std::size_t at) {
    if (at == input_.size())
      return Seen{};
    const Decoded c = decodeAt(input_, at);
    const std::size_t needed = c.decided;
    if (!failed_ && failAt_ >= taken_ && failAt_ < at + needed) {
      failed_ = true;
      taken_ = failAt_;
      Seen failure;
      failure.got = Got::failure;
      return failure;
    }
    taken_ = std::max(taken_, at + needed);
    Seen seen;
    seen.got = Got::character;
    seen.value = c.value;
    seen.length = c.length;
    seen.white = c.valid && isWhite(c.value);
    seen.stored = c.valid ? std::string(input_.substr(at, c.length)) : "\xEF\xBF\xBD";
    return seen;
  }

  /// The integer token syntax: sign, base prefix (only with something after
  /// it), a leading 0 for octal, "_" only between digits or after a prefix.
  static std::optional<std::int64_t> convert(std::string_view token) {
    bool negative = false;
    if (token.front() == '+' || token.front() == '-') {
      negative = token.front() == '-';
      token.remove_prefix(1);
    }
    unsigned base = 10;
    bool prefixed = false;
    if (token.size() > 2 && token[0] == '0' &&
        std::string_view("bBoOxX").find(token[1]) != std::string_view::npos) {
      base = token[1] == 'b' || token[1] == 'B' ? 2 : token[1] == 'o' || token[1] == 'O' ? 8 : 16;
      prefixed = true;
      token.remove_prefix(2);
    } else if (token.front() == '0') {
      base = 8;
    }
    const std::uint64_t limit =
        negative ? std::uint64_t{1} << 63 : std::uint64_t{std::numeric_limits<std::int64_t>::max()};
    std::uint64_t magnitude = 0;
    bool anyDigit = false;
    for (std::size_t i = 0; i < token.size(); ++i) {
      const char c = token[i];
      if (c == '_') {
        const bool before = i == 0 ? prefixed : token[i - 1] != '_';
        const bool after = i + 1 < token.size() && token[i + 1] != '_';
        if (!before || !after)
          return std::nullopt;
        continue;
      }
      unsigned digit = 99;
      if (c >= '0' && c <= '9')
        digit = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        digit = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        digit = static_cast<unsigned>(c - 'A' + 10);
      if (digit >= base)
        return std::nullopt;
      if (magnitude > (limit - digit) / base)
        return std::nullopt;
      magnitude = magnitude * base + digit;
      anyDigit = true;
    }
    if (!anyDigit)
      return std::nullopt;
    if (!negative)
      return static_cast<std::int64_t>(magnitude);
    return magnitude == std::uint64_t{1} << 63 ? std::numeric_limits<std::int64_t>::min()
                                               : -static_cast<std::int64_t>(magnitude);
  }

  std::string_view input_;
  std::size_t failAt_;
  bool failed_ = false;
  std::size_t taken_ = 0; // bytes that have left the input
};

void checkToken(std::string_view token) {
  FUZZ_CHECK(!token.empty());
  for (std::size_t at = 0; at < token.size();) {
    const Decoded c = decodeAt(token, at);
    FUZZ_CHECK(c.valid);
    FUZZ_CHECK(!isWhite(c.value));
    at += c.length;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  fuzz::Choices choices(data, size);
  const std::size_t requests = 1 + choices.byte() % 16;
  std::array<std::uint8_t, 16> script{};
  for (std::size_t r = 0; r < requests; ++r)
    script[r] = choices.byte();
  const std::uint16_t failure = choices.word();
  const std::string_view input = choices.rest();
  // A failure is placed on a byte of the input; at the end it would only
  // stand in for the end, which the readers may or may not read twice.
  const std::size_t failAt =
      (failure & 0x8000) != 0 && !input.empty() ? (failure & 0x7FFFu) % input.size() : fuzz::never;

  fuzz::MemoryFile file(input);
  fuzz::readPlan = {};
  fuzz::readPlan.fd = file.fd();
  fuzz::readPlan.failAt = failAt;
  fuzz::readPlan.failOnce = true; // a later request reads again
  Model model(input, failAt);

  // Values no request can produce: a token is never empty, and the integer is
  // only a sentinel, compared with the model's own copy.
  std::string first, second;
  std::string modelFirst, modelSecond;
  std::int64_t number = 0x5EED'0000'0000'5EED;
  std::int64_t modelNumber = number;
  std::size_t offset = 0;

  for (std::size_t r = 0; r < requests; ++r) {
    const unsigned kind = script[r] & 3u;
    if (kind < 2) {
      const std::size_t count = kind + 1;
      std::string *const targets[] = {&first, &second};
      std::string *const modelTargets[] = {&modelFirst, &modelSecond};
      const std::string lastBefore = *targets[count - 1];
      const ReadStatus status =
          console::detail::readTokensFrom(file.fd(), std::span<std::string *const>(targets, count));
      const ReadStatus expected = model.readTokens(modelTargets, count);
      if (status != ReadStatus::ok)
        FUZZ_CHECK(*targets[count - 1] == lastBefore);
      FUZZ_CHECK(status != ReadStatus::badInteger);
      FUZZ_CHECK(status == expected);
      for (std::size_t t = 0; t < count; ++t) {
        if (!targets[t]->empty())
          checkToken(*targets[t]);
        FUZZ_CHECK(*targets[t] == *modelTargets[t]);
      }
    } else {
      const std::int64_t before = number;
      const ReadStatus status = console::detail::readIntegerFrom(file.fd(), number);
      const ReadStatus expected = model.readInteger(modelNumber);
      if (status != ReadStatus::ok)
        FUZZ_CHECK(number == before);
      FUZZ_CHECK(status == expected);
      FUZZ_CHECK(number == modelNumber);
    }
    const std::size_t now = file.offset();
    FUZZ_CHECK(now >= offset && now <= input.size());
    FUZZ_CHECK(now == model.taken());
    offset = now;
  }
  fuzz::readPlan = {};
  return 0;
}
