// Fuzz target: integers and lists of integers, whole and handed over in
// pieces by a list type of its own, against
// std::to_chars, which shares nothing with the library's own digit writing.
//
// Input: a sequence of steps, each a byte that says what comes next:
//   0 the eight bytes that follow are a number;
//   1 the next byte k gives a number beside a power of ten: 10^(k % 19) less
//     one, itself or one more by (k / 19) % 3, negative when k is 128 or more;
//   2 the next byte is a small signed number;
//   3 the piece ends here and the next one starts (so pieces can be empty).
#include "support.h"

#include "console/output.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace {

std::string toChars(std::int64_t number) {
  char digits[24];
  return std::string(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

std::int64_t besidePowerOfTen(std::uint8_t k) {
  std::int64_t number = 1;
  for (int i = 0; i < k % 19; ++i)
    number *= 10;
  number += (k / 19) % 3 - 1;
  return k >= 128 ? -number : number;
}

/// A list of a program's own, held in the pieces of the input, that hands
/// them over to the console as they are.
struct Blocks {
  const std::vector<std::vector<std::int64_t>> &pieces;
};
void handNumbers(console::NumberSink &sink, const Blocks &list) {
  for (const std::vector<std::int64_t> &piece : list.pieces)
    sink.put(piece);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  fuzz::Choices choices(data, size);
  std::vector<std::vector<std::int64_t>> pieces(1);
  std::vector<std::int64_t> all;
  while (!choices.rest().empty()) {
    std::int64_t number = 0;
    switch (choices.byte() % 4) {
    case 0: {
      std::uint8_t raw[8] = {};
      for (std::uint8_t &byte : raw)
        byte = choices.byte();
      std::memcpy(&number, raw, sizeof number);
      break;
    }
    case 1:
      number = besidePowerOfTen(choices.byte());
      break;
    case 2:
      number = static_cast<std::int8_t>(choices.byte());
      break;
    case 3:
      pieces.emplace_back();
      continue;
    }
    FUZZ_CHECK(console::formatValue(number) == toChars(number));
    pieces.back().push_back(number);
    all.push_back(number);
  }

  std::string expected = "[";
  for (std::size_t i = 0; i < all.size(); ++i)
    expected += (i > 0 ? " " : "") + toChars(all[i]);
  expected += "]";
  const Blocks blocks{pieces};

  FUZZ_CHECK(console::formatValue(std::span<const std::int64_t>(all)) == expected);
  FUZZ_CHECK(console::formatValue(blocks) == expected);
  FUZZ_CHECK(console::formatText("%s: %v\n", "parola", blocks) == "parola: " + expected + "\n");
  // The list at the very end of the result, and right after an integer.
  FUZZ_CHECK(console::formatText("%d%v", std::int64_t{-7}, all) == "-7" + expected);
  return 0;
}
