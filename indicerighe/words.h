// Words as the index holds them: the longest a word can be, the bytes that
// can always be read past its end, and its bytes loaded 8 at a time, which
// every room above reads words by.
#ifndef INDICERIGHE_WORDS_H
#define INDICERIGHE_WORDS_H

#include "console/scan.h"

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
/// `loadNative`, zeros after them.
inline std::uint64_t keepFirstBytes(std::uint64_t loaded, std::size_t n) {
  const std::uint64_t allOnes = ~std::uint64_t{0};
  if constexpr (std::endian::native == std::endian::little)
    return loaded & (n >= 8 ? allOnes : (std::uint64_t{1} << 8 * n) - 1);
  else
    return loaded & (n >= 8 ? allOnes : ~(allOnes >> 8 * n));
}

} // namespace indicerighe

#endif // INDICERIGHE_WORDS_H
