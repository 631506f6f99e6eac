// Line lists: a word's line numbers as gaps of a few bytes each (the gap
// codec), the arena of pieces that a list moves to once it outgrows its
// entry (`LineListArena`), and the entry of a word with its list (`Voce`).
#ifndef INDICERIGHE_LINE_LIST_H
#define INDICERIGHE_LINE_LIST_H

#include "indicerighe/memory.h"
#include "indicerighe/words.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <span>
#include <string_view>

namespace indicerighe {

/// The gaps between a word's line numbers, each in as few bytes as it needs:
/// seven bits a byte, the lowest first, the top bit set on every byte but a
/// gap's last. A repeat on the same line is a gap of 0, one byte; a gap
/// below 128 takes one byte, below 16,384 two, and the largest, 2^63 - 1,
/// nine.

inline std::size_t gapBytes(std::uint64_t gap) {
  // By the gap's highest bit, which is one instruction to find, where the
  // division by 7 after it was several on every occurrence of every word.
  static constexpr auto bytesByTopBit = [] {
    std::array<std::uint8_t, 64> bytes{};
    for (unsigned bit = 0; bit < 64; ++bit)
      bytes[bit] = static_cast<std::uint8_t>(bit / 7 + 1);
    return bytes;
  }();
  return bytesByTopBit[static_cast<unsigned>(std::bit_width(gap | 1)) - 1];
}

inline std::uint8_t *writeGap(std::uint8_t *out, std::uint64_t gap) {
  for (; gap >= 0x80; gap >>= 7)
    *out++ = static_cast<std::uint8_t>(gap | 0x80);
  *out++ = static_cast<std::uint8_t>(gap);
  return out;
}

/// A gap and where the next one begins.
struct LongGap {
  std::uint64_t gap;
  const std::uint8_t *next;
};

/// The rest of a gap of three bytes or more, whose first two `gap` holds the
/// value of, from the third at `p`. Kept out of line, so that the short gaps
/// of nearly every word take little room in the loops, and returning its
/// end, so that no caller's pointer is given away and made to live in memory.
[[gnu::noinline]] LongGap readLongGap(std::uint64_t gap, const std::uint8_t *p);

/// The gap that begins at `p`; moves `p` past it. Every gap read on its own
/// is read here; the report, which takes 8 bytes of gaps at once where it
/// can, reads only gaps of one or two bytes that way.
inline std::uint64_t readGap(const std::uint8_t *&p) {
  const std::uint64_t first = *p++;
  if (first < 0x80)
    return first;
  const std::uint64_t second = *p++;
  const std::uint64_t gap = (first & 0x7F) | (second & 0x7F) << 7;
  if (second < 0x80)
    return gap;
  const LongGap rest = readLongGap(gap, p);
  p = rest.next;
  return rest.gap;
}

/// Calls `visit(riga, next)` with each line number that the gaps of `list`
/// make, in order, after the number `riga`, and where the gap after it
/// begins.
template <typename Visit>
void forEachLineNumber(std::span<const std::uint8_t> list, Visit visit, std::uint64_t riga = 0) {
  const std::uint8_t *p = list.data();
  const std::uint8_t *const end = p + list.size();
  while (p < end) {
    riga += readGap(p);
    visit(riga, p);
  }
}

/// Where a line list goes once it outgrows its entry: a piece of one of a few
/// sizes, holding the gaps and then the number of the list's last line. A full
/// piece is moved into a larger one, so a list stays in one piece and is
/// read straight through: of twice the size below 4 KiB, and then of the
/// next size, about a third or a half larger. Nearly every word of a large
/// text grows through the small sizes early and leaves those pieces behind
/// for words that seldom come: with steps of a third or a half there, they
/// held some 200 MiB of the 540 of a text of 1 GB, and twice as many bytes
/// were copied. Pieces of up to 512 KiB
/// come from blocks that never move; one that is left goes to a list of its
/// size for the next list that grows into it, and its whole pages go back to
/// the system at once, so that only the piece it went to holds memory. Larger
/// pieces are mappings of their own, made larger in place or moved by the
/// system without a copy, pages not reached yet taking no memory; each holds
/// more than 512 KiB of gaps, so there are fewer of them than twice the
/// megabytes of memory.
class LineListArena {
public:
  static constexpr unsigned sizeClasses = 64;
  static constexpr std::uint64_t largestBlockPiece = std::uint64_t{512} << 10;
  static_assert(largestBlockPiece <= BlockArena::blockBytes);

  /// The size of the pieces of `sizeClass` (from 1): 32, 48, 64, 96, 128, ...
  static constexpr std::uint64_t pieceBytes(unsigned sizeClass) {
    return std::uint64_t{sizeClass % 2 == 1 ? 4u : 6u} << ((sizeClass - 1) / 2 + 3);
  }
  /// The same, from a table: appending asks it on every occurrence.
  static std::uint64_t pieceBytesOf(unsigned sizeClass) {
    static constexpr auto bytes = [] {
      std::array<std::uint64_t, sizeClasses> table{};
      for (unsigned c = 1; c < sizeClasses; ++c)
        table[c] = pieceBytes(c);
      return table;
    }();
    return bytes[sizeClass];
  }

  /// The class that a full piece of `sizeClass` moves to.
  static constexpr unsigned nextClass(unsigned sizeClass) {
    return sizeClass + (pieceBytes(sizeClass) < 4096 ? 2 : 1);
  }

  /// A piece of `sizeClass`, 8-aligned; its bytes are not set.
  std::byte *allocate(unsigned sizeClass);

  /// Moves the first `used` bytes of `piece`, of `sizeClass`, into a piece of
  /// the next class, which it returns; `piece` is left.
  std::byte *growPiece(std::byte *piece, unsigned sizeClass, std::size_t used);

private:
  void release(std::byte *piece, unsigned sizeClass);

  BlockArena blocks_;
  std::array<std::byte *, sizeClasses> freeLists_{}; // pieces left, each holding the next's address
  std::map<std::byte *, PageRegion> ownMappings_;    // the pieces that are mappings of their own
};

/// A word of the index with its line list, then the word's bytes and zeros
/// up to a multiple of 8. While the gaps of the list fit in 8 bytes, and so
/// for most words, they are kept in `gaps` itself; then `gaps` is the
/// address of the list's piece.
struct Voce {
  // `info` holds, from the lowest bit: the length of the word, the size class
  // of the list's piece (0: none), and how many bytes of gaps the list has.
  static constexpr unsigned classShift = 16;
  static constexpr unsigned listShift = 22;
  static_assert(maxWordBytes < std::size_t{1} << classShift);
  static_assert(LineListArena::sizeClasses <= 1u << (listShift - classShift));

  std::uint64_t gaps;
  std::uint64_t info;

  std::size_t wordSize() const { return info & ((std::uint64_t{1} << classShift) - 1); }
  unsigned sizeClass() const {
    return (info >> classShift) & ((1u << (listShift - classShift)) - 1);
  }
  std::uint64_t listBytes() const { return info >> listShift; }
  const char *wordData() const { return reinterpret_cast<const char *>(this + 1); }
  std::string_view parola() const { return {wordData(), wordSize()}; }

  static constexpr std::size_t bytesFor(std::size_t n) { return sizeof(Voce) + (n + 7) / 8 * 8; }

  /// The gaps of the line list.
  std::span<const std::uint8_t> lineList() const {
    if (sizeClass() == 0)
      return {reinterpret_cast<const std::uint8_t *>(&gaps), static_cast<std::size_t>(listBytes())};
    return {piece(), static_cast<std::size_t>(listBytes())};
  }

  /// Appends `numeroRiga`, no smaller than the list's last number. In a
  /// piece, that number follows the gaps, where the next gap goes, so that
  /// appending reads and writes the same few bytes. That way, the way of
  /// nearly every occurrence of a frequent word, is taken inline; a list
  /// still in its entry, and a piece to grow, are not, so that they cost it
  /// nothing.
  void append(std::int64_t numeroRiga, LineListArena &arena) {
    const auto riga = static_cast<std::uint64_t>(numeroRiga);
    if (sizeClass() == 0) {
      appendInEntry(riga, arena);
      return;
    }
    const auto used = static_cast<std::size_t>(listBytes());
    std::uint8_t *p = piece();
    std::uint64_t last;
    std::memcpy(&last, p + used, 8);
    const std::uint64_t gap = riga - last;
    const std::size_t n = gapBytes(gap);
    if (used + n + 8 > LineListArena::pieceBytesOf(sizeClass()))
      p = growPiece(used, arena);
    std::memcpy(writeGap(p + used, gap), &riga, 8);
    info += std::uint64_t{n} << listShift;
  }

  /// Where appending reads and writes next, for asking for it early.
  const void *appendPoint() const { return piece() + listBytes(); }

private:
  std::uint8_t *piece() const {
    return reinterpret_cast<std::uint8_t *>(static_cast<std::uintptr_t>(gaps));
  }

  [[gnu::noinline]] void appendInEntry(std::uint64_t riga, LineListArena &arena);

  // Moves the list, `used` bytes of gaps and the last number after them,
  // into a piece of the next class, and returns it.
  [[gnu::noinline]] std::uint8_t *growPiece(std::size_t used, LineListArena &arena);
};
static_assert(sizeof(Voce) == 16);

} // namespace indicerighe

#endif // INDICERIGHE_LINE_LIST_H
