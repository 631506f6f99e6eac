// Words as the index holds them: the longest a word can be, the bytes that
// can always be read past its end, and its bytes loaded 8 at a time, which
// every room above reads words by.
#ifndef INDICERIGHE_WORDS_H
#define INDICERIGHE_WORDS_H

#include "console/scan.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace indicerighe {

/// The longest a word can be: it lies within one line, and a line of
/// maxScanBytes bytes or more ends the scan. Its length fits the 16 bits that
/// an entry and an occurrence keep for it.
inline constexpr std::size_t maxWordBytes = console::maxScanBytes - 1;
static_assert(maxWordBytes <= UINT16_MAX);

/// How many bytes after a word's last one can always be read, whatever they
/// hold, so that words are read 8 bytes at a time with no check for their
/// end: the hash reads up to 8 bytes past a word, and a comparison or a load
/// the 8 that hold its last byte. Whatever holds words for the table keeps
/// this many bytes after each one: a batch's text, a block of entries, the
/// copy that a look-up makes, the seed of the hash keys.
inline constexpr std::size_t wordPadding = 16;
static_assert(wordPadding >= 8);

/// 8 bytes from `p` as one number, in the machine's order.
inline std::uint64_t loadNative(const char *p) {
  std::uint64_t value;
  std::memcpy(&value, p, 8);
  return value;
}

/// Keeps the first `n` bytes (all 8 when `n` is 8 or more) of 8 loaded by
/// `loadNative`, zeros after them. The mask comes from a table: every word
/// takes one three times on its way into the index, and working it out took
/// several instructions each time.
inline std::uint64_t keepFirstBytes(std::uint64_t loaded, std::size_t n) {
  static constexpr auto masks = [] {
    std::array<std::uint64_t, 9> kept{};
    const std::uint64_t allOnes = ~std::uint64_t{0};
    for (std::size_t bytes = 0; bytes < 8; ++bytes)
      kept[bytes] = std::endian::native == std::endian::little ? (std::uint64_t{1} << 8 * bytes) - 1
                                                               : ~(allOnes >> 8 * bytes);
    kept[8] = allOnes;
    return kept;
  }();
  return loaded & masks[n < 8 ? n : 8];
}

} // namespace indicerighe

#endif // INDICERIGHE_WORDS_H
