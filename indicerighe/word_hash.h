// The word hash: for the first table of a run, one keyed multiplication for
// the short words that nearly every occurrence is, and SipHash for the rest
// and for every table made again, each under a key that the file's author
// cannot know; the keys of a run (`drawHashKeys`), the hash of the index
// (`WordHash`), and the multiplies that it and the slots of a table are made
// of (`mulHigh`, `mulFold`).
#ifndef INDICERIGHE_WORD_HASH_H
#define INDICERIGHE_WORD_HASH_H

#include "indicerighe/words.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace indicerighe {

/// A secret for the word hash: whoever writes the file cannot know it, so
/// cannot choose words that all want the same place in the table.
struct HashKey {
  std::uint64_t k0;
  std::uint64_t k1;
};

/// 8 bytes from `p` as a little-endian number, whatever the machine.
inline std::uint64_t loadLittle(const char *p) {
  const std::uint64_t value = loadNative(p);
  if constexpr (std::endian::native == std::endian::big)
    return __builtin_bswap64(value);
  else
    return value;
}

/// The high 64 bits of the 128-bit product of `a` and `b`.
constexpr std::uint64_t mulHighPortable(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t aLow = a & 0xFFFFFFFFu;
  const std::uint64_t aHigh = a >> 32;
  const std::uint64_t bLow = b & 0xFFFFFFFFu;
  const std::uint64_t bHigh = b >> 32;
  const std::uint64_t low = aLow * bLow;
  const std::uint64_t cross1 = aHigh * bLow;
  const std::uint64_t cross2 = aLow * bHigh;
  const std::uint64_t middle = (low >> 32) + (cross1 & 0xFFFFFFFFu) + cross2;
  return aHigh * bHigh + (cross1 >> 32) + (middle >> 32);
}

constexpr std::uint64_t mulHigh(std::uint64_t a, std::uint64_t b) {
#if defined(__SIZEOF_INT128__) && !defined(INDICERIGHE_PORTABLE_MULTIPLY)
  __extension__ using Wide = unsigned __int128;
  return static_cast<std::uint64_t>((static_cast<Wide>(a) * b) >> 64);
#else
  return mulHighPortable(a, b);
#endif
}
static_assert(mulHigh(~std::uint64_t{0}, ~std::uint64_t{0}) == ~std::uint64_t{1});
static_assert(mulHighPortable(~std::uint64_t{0}, ~std::uint64_t{0}) == ~std::uint64_t{1});

/// The low and the high 64 bits of the 128-bit product of `a` and `b`, one
/// exclusive-or of the other: every bit of both reaches the high bits, and
/// the high half's low bits, of the product.
constexpr std::uint64_t mulFold(std::uint64_t a, std::uint64_t b) { return a * b ^ mulHigh(a, b); }

[[gnu::always_inline]] inline void sipRound(std::uint64_t &v0, std::uint64_t &v1, std::uint64_t &v2,
                                            std::uint64_t &v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13) ^ v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16) ^ v2;
  v0 += v3;
  v3 = std::rotl(v3, 21) ^ v0;
  v2 += v1;
  v1 = std::rotl(v1, 17) ^ v2;
  v2 = std::rotl(v2, 32);
}

/// SipHash-c-d of the `n` bytes at `p`, a function made for keyed hash
/// tables: without the key, outputs cannot be predicted nor collisions
/// found faster than by trying. `c` rounds mix in each 8 bytes, `d` end it.
/// Up to 8 bytes after the last are read (and ignored), as `wordPadding`
/// allows.
template <int c, int d>
[[gnu::always_inline]] inline std::uint64_t sipHash(const HashKey &key, const char *p,
                                                    std::size_t n) {
  std::uint64_t v0 = key.k0 ^ 0x736f6d6570736575u;
  std::uint64_t v1 = key.k1 ^ 0x646f72616e646f6du;
  std::uint64_t v2 = key.k0 ^ 0x6c7967656e657261u;
  std::uint64_t v3 = key.k1 ^ 0x7465646279746573u;
  // Inlined by force like the rest: left to itself, the compiler may call
  // it for each 8 bytes, a tenth more time for the index.
  const auto mixIn = [&](std::uint64_t m) __attribute__((always_inline)) {
    v3 ^= m;
    for (int i = 0; i < c; ++i)
      sipRound(v0, v1, v2, v3);
    v0 ^= m;
  };
  const std::size_t wholeBytes = n & ~std::size_t{7};
  for (std::size_t i = 0; i < wholeBytes; i += 8)
    mixIn(loadLittle(p + i));
  const std::size_t tailBytes = n & 7;
  mixIn((loadLittle(p + wholeBytes) & ((std::uint64_t{1} << 8 * tailBytes) - 1)) |
        static_cast<std::uint64_t>(n) << 56);
  v2 ^= 0xff;
  for (int i = 0; i < d; ++i)
    sipRound(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

/// The form with published test vectors, and twice the rounds: it derives
/// the keys, where its cost does not count.
std::uint64_t sipHash24(const HashKey &key, const char *p, std::size_t n);

/// The form that hashes every word: one round for each 8 bytes and three
/// to end, in place of two and four, so a third less work on a word of up
/// to 7 bytes. What a hostile file can do does not rest on it: the table
/// bounds its own probes whatever the hash does (see `WordTable`).
[[gnu::always_inline]] inline std::uint64_t sipHash13(const HashKey &key, const char *p,
                                                      std::size_t n) {
  return sipHash<1, 3>(key, p, n);
}

/// The longest word that `shortWordHash` takes.
inline constexpr std::size_t shortWordBytes = 16;

/// The hash of the first table for a word of up to 16 bytes: its two halves
/// of 8 bytes (zeros past its end), each under half of the key, the second
/// with its length too, multiplied together and the product folded. That is
/// a few instructions, where SipHash's rounds were a fifth of a run on one
/// CPU, and without the key a file cannot aim its words at places of the
/// table; but it is no function made to hold against a file that learns of
/// the key from the run's time, so the bounds of the table never rest on it
/// (see `WordTable`), and a table made again because its words crowd
/// together is made under SipHash. Up to 16 bytes after the word's first are
/// read (and those past it ignored), as `wordPadding` allows.
[[gnu::always_inline]] inline std::uint64_t shortWordHash(const HashKey &key, const char *p,
                                                          std::size_t n) {
  const std::size_t first = n < 8 ? n : 8;
  const std::uint64_t low = keepFirstBytes(loadNative(p), first) ^ key.k0;
  const std::uint64_t high =
      keepFirstBytes(loadNative(p + 8), n - first) ^ key.k1 ^ n * 0x9E3779B97F4A7C15u;
  return mulFold(low, high);
}

/// How many keys a run holds: the first, and one for each time the table is
/// made again because its words crowd together all the same.
inline constexpr std::size_t hashKeyCount = 3;

using HashKeys = std::array<HashKey, hashKeyCount>;

/// The keys of a run, from the system's randomness, which never blocks here:
/// a program started early at boot, before the pool is ready, still runs.
/// Without it, they are derived from the random bytes that the kernel gives
/// every process, the time and the process id, hashed and never used as
/// they are (the C library derives its stack guard from the same bytes).
HashKeys drawHashKeys();

/// The hash of the index: keyed, a key for each time the table is made; for
/// the first table, `shortWordHash` for a word of up to 16 bytes and
/// SipHash for a longer one, under the first key; for a table made again
/// because its words crowd together, SipHash under a key of its own. Or,
/// for tests, one value for every word, the worst a hash can do, which shows
/// the index giving the same output whatever its hash.
class WordHash {
public:
  explicit WordHash(const HashKeys &keys) : keys_(keys) {}

  static WordHash oneValue() {
    WordHash hash(HashKeys{});
    hash.oneValue_ = true;
    return hash;
  }

  [[gnu::always_inline]] std::uint64_t operator()(const char *data, std::size_t n,
                                                  std::size_t generation) const {
    if (oneValue_) [[unlikely]]
      return 0x9E3779B97F4A7C15u;
    if (generation == 0 && n <= shortWordBytes)
      return shortWordHash(keys_[0], data, n);
    return sipHash13(keys_[generation], data, n);
  }

private:
  HashKeys keys_;
  bool oneValue_ = false;
};

} // namespace indicerighe

#endif // INDICERIGHE_WORD_HASH_H
