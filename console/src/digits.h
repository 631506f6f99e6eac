// File: console/src/digits.h
// Private to the library's sources: decimal digits of unsigned 64-bit values,
// how many there are, writing them backwards from where the number ends, two
// at a time, and the eight of a value below 10^8 made at once.
#ifndef CONSOLE_SRC_DIGITS_H
#define CONSOLE_SRC_DIGITS_H

#include <array>
#include <cstdint>
#include <cstring>

namespace console::detail {

inline constexpr char digitPairs[] = "00010203040506070809"
                                     "10111213141516171819"
                                     "20212223242526272829"
                                     "30313233343536373839"
                                     "40414243444546474849"
                                     "50515253545556575859"
                                     "60616263646566676869"
                                     "70717273747576777879"
                                     "80818283848586878889"
                                     "90919293949596979899";

/// 10^0 to 10^19, all that 64 bits hold.
inline constexpr std::array<std::uint64_t, 20> powersOfTen = [] {
  std::array<std::uint64_t, 20> powers{};
  std::uint64_t power = 1;
  for (std::uint64_t &entry : powers) {
    entry = power;
    power *= 10; // wraps after the last entry, which is never read
  }
  return powers;
}();

/// How many decimal digits `value` has: 1 to 20. By comparisons rather than
/// from the bit width, since the bit scan is slow on some of the processors
/// that a build for any x86-64 must run on.
constexpr unsigned digitCount(std::uint64_t value) {
  if (value < 100'000'000) {
    if (value < 10'000)
      return value < 100 ? (value < 10 ? 1 : 2) : (value < 1'000 ? 3 : 4);
    return value < 1'000'000 ? (value < 100'000 ? 5 : 6) : (value < 10'000'000 ? 7 : 8);
  }
  unsigned count = 9;
  for (std::uint64_t power = 1'000'000'000; count < 20 && value >= power; power *= 10)
    ++count;
  return count;
}

/// All the digits of `value`, the last one just before `end`; the caller has
/// made room for digitCount(value) of them.
inline void putDigitsBefore(char *end, std::uint64_t value) {
  for (; value >= 100; value /= 100) {
    end -= 2;
    std::memcpy(end, digitPairs + 2 * (value % 100), 2);
  }
  if (value >= 10)
    std::memcpy(end - 2, digitPairs + 2 * value, 2);
  else
    end[-1] = static_cast<char>('0' + value);
}

/// The eight digits of a value below 10^8, leading zeros included, as the
/// eight bytes that they are in memory on a little-endian machine. The value
/// is split into halves of four digits in 32-bit lanes, each lane into
/// two-digit parts in 16-bit lanes, each of those into its two digits in
/// bytes: each split is a multiplication by a scaled reciprocal that is exact
/// for the values its lane can hold (x * 10486 >> 20 is x / 100 below 43,699,
/// x * 103 >> 10 is x / 10 below 179), and no lane's product reaches the lane
/// above it.
constexpr std::uint64_t eightDigits(std::uint32_t value) {
  const std::uint64_t halves = (value / 10'000) | (std::uint64_t{value % 10'000} << 32);
  const std::uint64_t hundreds = (halves * 10'486 >> 20) & 0x0000'007F'0000'007F;
  const std::uint64_t pairs = hundreds | ((halves - hundreds * 100) << 16);
  const std::uint64_t tens = (pairs * 103 >> 10) & 0x000F'000F'000F'000F;
  const std::uint64_t digits = tens | ((pairs - tens * 10) << 8);
  return digits | 0x3030'3030'3030'3030;
}

} // namespace console::detail

#endif // CONSOLE_SRC_DIGITS_H
