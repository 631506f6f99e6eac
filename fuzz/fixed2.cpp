// Fuzz target: the "%.2f" form of arbitrary finite doubles against an exact
// conversion done here with integers only, so that it shares nothing with the
// library's (which rests on std::to_chars).
//
// Input: eight bytes, the double itself; then, optionally, a byte that makes
// the value from those eight bytes in another way, to reach exact ties and
// values just beside them: 1 a 32-bit integer over a power of two (exact
// binary fractions, many of them halfway between two hundredths), 2 a 64-bit
// integer over 100 or 1000 (the nearest doubles to decimal ties), 3 the next
// double towards zero.
#include "support.h"

#include "console/output.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

/// The decimal digits of m * 2^shift, exactly, with 32-bit limbs.
std::string integerDigits(std::uint64_t m, int shift) {
  const auto whole = static_cast<std::size_t>(shift / 32);
  const int bits = shift % 32;
  // m, then its bits moved up by `bits` (m has at most 53, so three limbs hold
  // them), then whole limbs of zeros below.
  std::vector<std::uint32_t> limbs(whole + 3, 0);
  const std::uint64_t low = (m & 0xFFFFFFFFu) << bits;
  const std::uint64_t high = (m >> 32) << bits;
  limbs[whole] = static_cast<std::uint32_t>(low);
  const std::uint64_t middle = (low >> 32) + (high & 0xFFFFFFFFu);
  limbs[whole + 1] = static_cast<std::uint32_t>(middle);
  limbs[whole + 2] = static_cast<std::uint32_t>((high >> 32) + (middle >> 32));
  std::string reversed;
  for (;;) {
    while (!limbs.empty() && limbs.back() == 0)
      limbs.pop_back();
    if (limbs.empty())
      break;
    std::uint64_t remainder = 0;
    for (std::size_t i = limbs.size(); i-- > 0;) {
      const std::uint64_t current = (remainder << 32) | limbs[i];
      limbs[i] = static_cast<std::uint32_t>(current / 10);
      remainder = current % 10;
    }
    reversed += static_cast<char>('0' + remainder);
  }
  if (reversed.empty())
    reversed = "0";
  return {reversed.rbegin(), reversed.rend()};
}

/// The value's exact expansion rounded to hundredths, ties to even, with the
/// sign written whenever the sign bit is set.
std::string exactFixed2(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const bool negative = (bits >> 63) != 0;
  const auto biased = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
  int exponent = -1074;
  if (biased != 0) {
    m |= std::uint64_t{1} << 52;
    exponent = biased - 1075;
  }
  std::string text = negative ? "-" : "";
  if (exponent >= 0)
    return text + integerDigits(m, exponent) + ".00";
  // value * 100 = m * 100 / 2^k; m * 100 < 2^60 fits, and from k = 61 on it
  // lies below half of 2^k, so it rounds to zero hundredths.
  const int k = -exponent;
  std::uint64_t hundredths = 0;
  if (k <= 60) {
    const std::uint64_t scaled = m * 100;
    hundredths = scaled >> k;
    const std::uint64_t remainder = scaled & ((std::uint64_t{1} << k) - 1);
    const std::uint64_t half = std::uint64_t{1} << (k - 1);
    if (remainder > half || (remainder == half && hundredths % 2 == 1))
      ++hundredths;
  }
  text += integerDigits(hundredths / 100, 0);
  text += '.';
  text += static_cast<char>('0' + hundredths % 100 / 10);
  text += static_cast<char>('0' + hundredths % 10);
  return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::uint8_t raw[8] = {};
  std::memcpy(raw, data, size < 8 ? size : 8);
  fuzz::Choices choices(data + (size < 8 ? size : 8), size < 8 ? 0 : size - 8);
  double value = std::bit_cast<double>(raw);
  switch (choices.byte() % 4) {
  case 0:
    break;
  case 1: {
    std::int32_t numerator;
    std::memcpy(&numerator, raw, sizeof numerator);
    value = std::ldexp(static_cast<double>(numerator), -static_cast<int>(raw[4] % 16));
    break;
  }
  case 2: {
    std::int64_t numerator;
    std::memcpy(&numerator, raw, sizeof numerator);
    value = static_cast<double>(numerator) / (choices.byte() % 2 == 0 ? 100.0 : 1000.0);
    break;
  }
  case 3:
    value = std::nextafter(value, 0.0);
    break;
  }
  if (!std::isfinite(value))
    return 0;

  const std::string expected = exactFixed2(value);
  FUZZ_CHECK(console::detail::formatFixed2(value) == expected);
  FUZZ_CHECK(console::formatText("saldo %.2f.", value) == "saldo " + expected + ".");
  return 0;
}
