/*
 * Takes the slower steps of keeping line lists: decoding long gaps, and moving a list to more room
 * when it has none left. A list begins in its entry's 8 bytes, goes to a piece of class 1, then
 * climbs the classes through the arena, which reuses the block pieces left behind. The class in
 * the entry tells the arena how a piece is held, so it must match the piece that `gaps` points to.
 */
#include "indicerighe/line_list.h"

#include <new>
#include <utility>

#include <sys/mman.h> // madvise

namespace indicerighe {

// The first two bytes gave 14 bits, so the third starts there: 16,384 is stored as hex 80 80 01,
// and its last byte adds 1 << 14.
LongGap readLongGap(std::uint64_t gap, const std::uint8_t *p) {
  for (unsigned shift = 14;; shift += 7) {
    const std::uint64_t byte = *p++;
    gap |= (byte & 0x7F) << shift;
    if (byte < 0x80)
      return {gap, p};
  }
}

std::byte *LineListArena::allocate(unsigned sizeClass) {
  const std::uint64_t bytes = pieceBytes(sizeClass);
  if (bytes > largestBlockPiece) {
    if (bytes > SIZE_MAX)
      throw std::bad_alloc();
    PageRegion own(static_cast<std::size_t>(bytes));
    std::byte *const piece = own.data();
    ownMappings_.emplace(piece, std::move(own));
    return piece;
  }
  if (std::byte *spare = freeLists_[sizeClass]) {
    std::memcpy(&freeLists_[sizeClass], spare, sizeof(std::byte *));
    return spare;
  }
  return blocks_.at(blocks_.take(static_cast<std::size_t>(bytes)));
}

std::byte *LineListArena::growPiece(std::byte *piece, unsigned sizeClass, std::size_t used) {
  const unsigned next = nextClass(sizeClass);
  if (next >= sizeClasses)
    throw std::bad_alloc();
  const std::uint64_t bytes = pieceBytes(sizeClass);
  const std::uint64_t newBytes = pieceBytes(next);
  // A piece of exactly 512 KiB (class 29) still lies in a block, so it is copied below into a
  // mapping of 768 KiB.
  if (bytes > largestBlockPiece && newBytes <= SIZE_MAX) {
    const auto own = ownMappings_.find(piece);
    own->second.resize(static_cast<std::size_t>(newBytes));
    // The resize may change the address, which is the map's key, so the node is put back under the
    // new one.
    auto moved = ownMappings_.extract(own);
    std::byte *const address = moved.mapped().data();
    moved.key() = address;
    ownMappings_.insert(std::move(moved));
    return address;
  }
  std::byte *const grown = allocate(next);
  std::memcpy(grown, piece, used);
  release(piece, sizeClass);
  return grown;
}

void LineListArena::release(std::byte *piece, unsigned sizeClass) {
  const auto bytes = static_cast<std::size_t>(pieceBytes(sizeClass));
  const std::size_t page = pageSize();
  if (bytes >= 4 * page) {
    const auto start = reinterpret_cast<std::uintptr_t>(piece);
    // Rounding inward spares the link in the first 8 bytes and the neighbouring pieces: with 4 KiB
    // pages, an aligned 16 KiB piece gives back its last 12 KiB.
    const std::uintptr_t firstPage = (start + sizeof(std::byte *) + page - 1) / page * page;
    const std::uintptr_t pagesEnd = (start + bytes) / page * page;
    if (pagesEnd > firstPage)
      ::madvise(reinterpret_cast<void *>(firstPage), pagesEnd - firstPage, MADV_DONTNEED);
  }
  std::memcpy(piece, &freeLists_[sizeClass], sizeof(std::byte *));
  freeLists_[sizeClass] = piece;
}

void Voce::appendInEntry(std::uint64_t riga, LineListArena &arena) {
  const auto used = static_cast<std::size_t>(listBytes());
  // An entry stores no last number, so the gaps are summed; in an empty list the first gap is the
  // line number itself.
  std::uint64_t last = 0;
  forEachLineNumber(lineList(),
                    [&](std::uint64_t previous, const std::uint8_t *) { last = previous; });
  const std::uint64_t gap = riga - last;
  const std::size_t n = gapBytes(gap);
  auto *inlineGaps = reinterpret_cast<std::uint8_t *>(&gaps);
  if (used + n <= sizeof gaps) {
    writeGap(inlineGaps + used, gap);
    info += std::uint64_t{n} << listShift;
    return;
  }
  // Needs no size check: 8 bytes of old gaps, 9 of the new and 8 of the line number make at most
  // 25 of 32.
  auto *const firstPiece = reinterpret_cast<std::uint8_t *>(arena.allocate(1));
  std::memcpy(firstPiece, inlineGaps, used);
  std::memcpy(writeGap(firstPiece + used, gap), &riga, 8);
  gaps = reinterpret_cast<std::uintptr_t>(firstPiece);
  info = std::uint64_t{used + n} << listShift | std::uint64_t{1} << classShift | wordSize();
}

std::uint8_t *Voce::growPiece(std::size_t used, LineListArena &arena) {
  auto *const grown = reinterpret_cast<std::uint8_t *>(
      arena.growPiece(reinterpret_cast<std::byte *>(piece()), sizeClass(), used + 8));
  gaps = reinterpret_cast<std::uintptr_t>(grown);
  // Changes the class field alone, which cannot carry into the length because the arena refuses
  // class 64; `append` adds the new gap's bytes afterwards.
  info += std::uint64_t{LineListArena::nextClass(sizeClass()) - sizeClass()} << classShift;
  return grown;
}

} // namespace indicerighe
