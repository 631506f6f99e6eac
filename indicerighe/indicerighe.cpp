// indicerighe: indexes the words of a text file by the numbers of the lines
// they occur on, answers look-ups of single words read from standard input,
// and then prints the whole index in byte order of the words.
//
// The parts of the file, in reading order: the words, and the bytes that can
// be read past them; pages and blocks, the memory the index lives in
// (`PageRegion`, `BlockList`); line lists, a word's line numbers as gaps of a
// few bytes, kept in its entry (`Voce`) or in a piece of a `LineListArena`;
// the table, a keyed hash map from a word to its entry (`WordTable`, whose
// entries an `EntryArena` holds), and the index cut into one table per
// worker (`Indice`), each table turned at the end into a `SortedPart`;
// reading and indexing (`WorkerTeam`, `Batch`, `IndexingPipeline`); the
// report (`ReportPipeline`); the look-ups; main.
//
// How the work is shared out. The process runs on as many threads as the
// CPUs it may use (its affinity mask, less whatever a cgroup's CPU quota
// forbids, and no more workers than megabytes in the file): the calling
// thread and one worker per CPU. With one CPU, or when no worker can be
// started, the calling thread does everything itself, each word going
// straight from its line to the table; the output is the same bytes either
// way.
//  - Reading. The calling thread alone reads the file, with one FileScanner
//    in lines mode, and copies the lines in order, in the runs that the
//    scanner holds at once, into batches of about 128 KiB (`Batch`), with
//    stores that bypass the caches where the machine has them.
//  - Splitting. A worker with nothing to enter takes the oldest batch not
//    yet split, counts and splits its lines into words, hashes each word
//    under the run's first key, and groups the words, a slice of them at a
//    time, by the part of the index that the hash's low bits name.
//  - Entering. The index is cut into one part per worker, a table each, so
//    that a word's entry belongs to one thread and no lock is taken per
//    word. Each worker enters the words of its own part from every batch,
//    batch after batch in file order, so a line list grows in ascending
//    order with repeats kept; each part adds up the batches' line counts
//    as it goes, which numbers their lines. Each part goes at its own
//    pace: a worker waits for no other part, only for the split of the
//    next batch its own part enters, and a batch goes back to the reader
//    once the last part has passed it. The hand-overs are counters in
//    atomics, which take no lock; a thread with nothing to do sleeps, and
//    whoever gives it work wakes it, which costs a system call only when it
//    does sleep. Reading has ended, and every worker is idle, before
//    "RICERCHE" is written; the look-ups then read the finished parts from
//    the calling thread.
//  - The report. Each worker sorts its own part; the sorted parts are cut
//    into many small ranges of words, of about the same size of report, by
//    splitters sampled from them, and the workers take the ranges in order,
//    no more than four each ahead of the writer, merge each one's words from
//    all parts, and render its lines, a long line in stretches that any
//    free worker takes. The calling thread hands the lines to standard
//    output, in order, one write request per line, from a table of
//    descriptors of its own.
// What bounds the memory. The index: per distinct word one entry (16 bytes
// and the word, rounded up to 8) and one 8-byte table cell at a load of 3/8
// to 3/4 (for the moment a table grows, the old one too); per occurrence the
// gap from the line number before it, in 1 to 9 bytes (most take one or
// two), in one piece per word once its gaps pass 8 bytes, moved to a piece
// a third or a half larger when full, the pieces left behind reused and
// their whole pages handed back. While reading, in flight: 3 * workers / 2 + 4
// batches, each its text and 16 bytes per word, and per worker 16 bytes per
// word of the slice it groups. While sorting: an address per word, in place
// of the table. While printing: lines rendered ahead of the writer, under
// 1 MiB for the range being written, 12 MiB shared evenly by the ranges
// after it, and 4 MiB of long lines of theirs, except that the range being
// written may always render one line whole, since one write request must
// hold it: a word on every line of a file of n lines makes a line of about
// 8 bytes per line of the file (n numbers of up to 7 digits or so, and
// their blanks), held once beside the index; and the regions of up to two
// long lines written, which wait to hold the next long lines, each no more
// than twice the size of the line it then holds.
#include "console/console.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <cerrno>
#include <fcntl.h>      // open, for the cgroup's CPU quota
#include <malloc.h>     // mallopt
#include <sched.h>      // sched_getaffinity, unshare
#include <sys/auxv.h>   // getauxval(AT_RANDOM), when getrandom cannot serve
#include <sys/mman.h>   // mmap, mremap, madvise, munmap
#include <sys/random.h> // getrandom
#include <sys/stat.h>   // fstat
#include <unistd.h>     // sysconf, getpid, read, close

#if defined(__SSE2__) && !defined(INDICERIGHE_PORTABLE_COPY)
#include <emmintrin.h> // SSE2, part of every x86-64 processor: stores that bypass the caches
#endif

// --- Words -------------------------------------------------------------------

/// The longest a word can be: it lies within one line, and a line of
/// maxScanBytes bytes or more ends the scan. Its length fits the 16 bits that
/// an entry and an occurrence keep for it.
constexpr std::size_t maxWordBytes = console::maxScanBytes - 1;
static_assert(maxWordBytes <= UINT16_MAX);

/// How many bytes after a word's last one can always be read, whatever they
/// hold, so that words are read 8 bytes at a time with no check for their
/// end: the hash reads up to 8 bytes past a word, and a comparison or a load
/// the 8 that hold its last byte. Whatever holds words for the table keeps
/// this many bytes after each one: a batch's text, a block of entries, the
/// copy that a look-up makes, the seed of the hash keys.
constexpr std::size_t wordPadding = 16;
static_assert(wordPadding >= 8);

/// 8 bytes from `p` as one number, in the machine's order.
static std::uint64_t loadNative(const char *p) {
  std::uint64_t value;
  std::memcpy(&value, p, 8);
  return value;
}

/// Keeps the first `n` bytes (all 8 when `n` is 8 or more) of 8 loaded by
/// `loadNative`, zeros after them.
static std::uint64_t keepFirstBytes(std::uint64_t loaded, std::size_t n) {
  const std::uint64_t allOnes = ~std::uint64_t{0};
  if constexpr (std::endian::native == std::endian::little)
    return loaded & (n >= 8 ? allOnes : (std::uint64_t{1} << 8 * n) - 1);
  else
    return loaded & (n >= 8 ? allOnes : ~(allOnes >> 8 * n));
}

// --- Pages and blocks --------------------------------------------------------

/// The size of the system's pages, which mappings are made and given back
/// in; a test build may pretend it is larger.
static std::size_t pageSize() {
#ifdef INDICERIGHE_PAGE_SIZE
  static_assert(INDICERIGHE_PAGE_SIZE > 0 &&
                (INDICERIGHE_PAGE_SIZE & (INDICERIGHE_PAGE_SIZE - 1)) == 0);
  return INDICERIGHE_PAGE_SIZE;
#else
  static const std::size_t size = [] {
    const long s = ::sysconf(_SC_PAGESIZE);
    return s > 0 ? static_cast<std::size_t>(s) : std::size_t{4096};
  }();
  return size;
#endif
}

/// `n` rounded up to whole pages; fails as memory does when that overflows.
static std::size_t roundUpToPages(std::size_t n) {
  const std::size_t page = pageSize();
  if (n > SIZE_MAX - page)
    throw std::bad_alloc();
  return (n + page - 1) / page * page;
}

namespace {

/// Zeroed memory mapped straight from the system, and unmapped when it goes:
/// the heap may keep what is freed, and the peak of a run would then hold
/// the index and all it was built from at once. Pages never written to take
/// no memory.
class PageRegion {
public:
  PageRegion() = default;
  /// `populate`: all of it is going to be written, so its pages are made at
  /// once, in one request, rather than at one fault each.
  explicit PageRegion(std::size_t bytes, bool populate = false) : bytes_(bytes) {
    if (bytes_ == 0)
      return;
    void *mapped = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | (populate ? MAP_POPULATE : 0), -1, 0);
    if (mapped == MAP_FAILED)
      throw std::bad_alloc();
    data_ = static_cast<std::byte *>(mapped);
  }
  PageRegion(PageRegion &&other) noexcept
      : data_(std::exchange(other.data_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
  PageRegion &operator=(PageRegion &&other) noexcept {
    PageRegion(std::move(other)).swap(*this);
    return *this;
  }
  ~PageRegion() {
    if (data_ != nullptr)
      ::munmap(data_, bytes_);
  }

  std::byte *data() const { return data_; }
  template <typename T> T *as() const { return reinterpret_cast<T *>(data_); }
  std::size_t size() const { return bytes_; }

  /// Makes the region `bytes` long, where it is or moved by the system, its
  /// contents kept without a copy.
  void resize(std::size_t bytes) {
    void *moved = ::mremap(data_, bytes_, bytes, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED)
      throw std::bad_alloc();
    data_ = static_cast<std::byte *>(moved);
    bytes_ = bytes;
  }

  /// Gives back all but the first `bytes` (rounded up to whole pages).
  void shrinkTo(std::size_t bytes) {
    const std::size_t kept = roundUpToPages(bytes);
    if (kept >= bytes_)
      return;
    ::munmap(data_ + kept, bytes_ - kept);
    bytes_ = kept;
    if (bytes_ == 0)
      data_ = nullptr;
  }

private:
  void swap(PageRegion &other) noexcept {
    std::swap(data_, other.data_);
    std::swap(bytes_, other.bytes_);
  }

  std::byte *data_ = nullptr;
  std::size_t bytes_ = 0;
};

/// Memory handed out in order from blocks that never move, a new block begun
/// when the last has no room left. Each block keeps how much of it has been
/// handed out, so that what it holds can be walked.
class BlockList {
public:
  static constexpr std::size_t blockBytes = std::size_t{2} << 20;

  /// Where bytes handed out lie: the number of their block, from 0, and
  /// their offset in it.
  struct Place {
    std::size_t block;
    std::size_t offset;
  };

  /// No more than `maxBlocks` blocks; one more fails as memory does.
  explicit BlockList(std::size_t maxBlocks = SIZE_MAX) : maxBlocks_(maxBlocks) {}

  /// `n` zeroed bytes, and `slack` bytes after them that can be read, all in
  /// one block: `n + slack` must not pass `blockBytes`.
  Place take(std::size_t n, std::size_t slack = 0) {
    if (blocks_.empty() || blockBytes - blocks_.back().used < n + slack) {
      if (blocks_.size() >= maxBlocks_)
        throw std::bad_alloc();
      blocks_.push_back({PageRegion(blockBytes), 0});
    }
    Block &last = blocks_.back();
    const Place place{blocks_.size() - 1, last.used};
    last.used += n;
    return place;
  }

  std::byte *at(Place place) const { return blocks_[place.block].region.data() + place.offset; }
  std::size_t size() const { return blocks_.size(); }
  /// How many bytes of `block` have been handed out.
  std::size_t used(std::size_t block) const { return blocks_[block].used; }

private:
  struct Block {
    PageRegion region;
    std::size_t used;
  };
  std::vector<Block> blocks_;
  std::size_t maxBlocks_;
};

} // namespace

// --- Line lists --------------------------------------------------------------

/// The gaps between a word's line numbers, each in as few bytes as it needs:
/// seven bits a byte, the lowest first, the top bit set on every byte but a
/// gap's last. A repeat on the same line is a gap of 0, one byte; a gap
/// below 128 takes one byte, below 16,384 two, and the largest, 2^63 - 1,
/// nine.

static inline std::size_t gapBytes(std::uint64_t gap) {
  return static_cast<std::size_t>(std::bit_width(gap | 1) + 6) / 7;
}

static inline std::uint8_t *writeGap(std::uint8_t *out, std::uint64_t gap) {
  for (; gap >= 0x80; gap >>= 7)
    *out++ = static_cast<std::uint8_t>(gap | 0x80);
  *out++ = static_cast<std::uint8_t>(gap);
  return out;
}

namespace {

/// A gap and where the next one begins.
struct LongGap {
  std::uint64_t gap;
  const std::uint8_t *next;
};

} // namespace

/// The rest of a gap of three bytes or more, whose first two `gap` holds the
/// value of, from the third at `p`. Kept out of line, so that the short gaps
/// of nearly every word take little room in the loops, and returning its
/// end, so that no caller's pointer is given away and made to live in memory.
[[gnu::noinline]] static LongGap readLongGap(std::uint64_t gap, const std::uint8_t *p) {
  for (unsigned shift = 14;; shift += 7) {
    const std::uint64_t byte = *p++;
    gap |= (byte & 0x7F) << shift;
    if (byte < 0x80)
      return {gap, p};
  }
}

/// The gap that begins at `p`; moves `p` past it. Every gap read on its own
/// is read here; the report, which takes 8 bytes of gaps at once where it
/// can, reads only gaps of one or two bytes that way.
static inline std::uint64_t readGap(const std::uint8_t *&p) {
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
static void forEachLineNumber(std::span<const std::uint8_t> list, Visit visit,
                              std::uint64_t riga = 0) {
  const std::uint8_t *p = list.data();
  const std::uint8_t *const end = p + list.size();
  while (p < end) {
    riga += readGap(p);
    visit(riga, p);
  }
}

namespace {

/// Where a line list goes once it outgrows its entry: a piece of one of a few
/// sizes, holding the gaps and then the number of the list's last line. A full
/// piece is moved into one of the next size, about a third larger, so a list
/// stays in one piece and is read straight through. Pieces of up to a megabyte
/// come from blocks that never move; one that is left goes to a list of its
/// size for the next list that grows into it, and its whole pages go back to
/// the system at once, so that only the piece it went to holds memory. Larger
/// pieces are mappings of their own, made larger in place or moved by the
/// system without a copy, pages not reached yet taking no memory; each holds
/// more than a megabyte of gaps, so there are fewer of them than megabytes of
/// memory.
class LineListArena {
public:
  static constexpr unsigned sizeClasses = 64;
  static constexpr std::uint64_t largestBlockPiece = std::uint64_t{1} << 20;
  static_assert(largestBlockPiece <= BlockList::blockBytes);

  /// The size of the pieces of `sizeClass` (from 1): 32, 48, 64, 96, 128, ...
  static constexpr std::uint64_t pieceBytes(unsigned sizeClass) {
    return std::uint64_t{sizeClass % 2 == 1 ? 4u : 6u} << ((sizeClass - 1) / 2 + 3);
  }

  /// A piece of `sizeClass`, 8-aligned; its bytes are not set.
  std::byte *allocate(unsigned sizeClass) {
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

  /// Moves the first `used` bytes of `piece`, of `sizeClass`, into a piece of
  /// the next class, which it returns; `piece` is left.
  std::byte *growPiece(std::byte *piece, unsigned sizeClass, std::size_t used) {
    if (sizeClass + 1 >= sizeClasses)
      throw std::bad_alloc();
    const std::uint64_t bytes = pieceBytes(sizeClass);
    const std::uint64_t newBytes = pieceBytes(sizeClass + 1);
    if (bytes > largestBlockPiece && newBytes <= SIZE_MAX) {
      const auto own = ownMappings_.find(piece);
      own->second.resize(static_cast<std::size_t>(newBytes));
      auto moved = ownMappings_.extract(own);
      std::byte *const address = moved.mapped().data();
      moved.key() = address;
      ownMappings_.insert(std::move(moved));
      return address;
    }
    std::byte *const grown = allocate(sizeClass + 1);
    std::memcpy(grown, piece, used);
    release(piece, sizeClass);
    return grown;
  }

private:
  void release(std::byte *piece, unsigned sizeClass) {
    const auto bytes = static_cast<std::size_t>(pieceBytes(sizeClass));
    const std::size_t page = pageSize();
    if (bytes >= 4 * page) {
      const auto start = reinterpret_cast<std::uintptr_t>(piece);
      const std::uintptr_t firstPage = (start + sizeof(std::byte *) + page - 1) / page * page;
      const std::uintptr_t pagesEnd = (start + bytes) / page * page;
      if (pagesEnd > firstPage)
        ::madvise(reinterpret_cast<void *>(firstPage), pagesEnd - firstPage, MADV_DONTNEED);
    }
    std::memcpy(piece, &freeLists_[sizeClass], sizeof(std::byte *));
    freeLists_[sizeClass] = piece;
  }

  BlockList blocks_;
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
    if (used + n + 8 > LineListArena::pieceBytes(sizeClass()))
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

  [[gnu::noinline]] void appendInEntry(std::uint64_t riga, LineListArena &arena) {
    const auto used = static_cast<std::size_t>(listBytes());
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
    auto *const firstPiece = reinterpret_cast<std::uint8_t *>(arena.allocate(1));
    std::memcpy(firstPiece, inlineGaps, used);
    std::memcpy(writeGap(firstPiece + used, gap), &riga, 8);
    gaps = reinterpret_cast<std::uintptr_t>(firstPiece);
    info = std::uint64_t{used + n} << listShift | std::uint64_t{1} << classShift | wordSize();
  }

  // Moves the list, `used` bytes of gaps and the last number after them,
  // into a piece of the next class, and returns it.
  [[gnu::noinline]] std::uint8_t *growPiece(std::size_t used, LineListArena &arena) {
    auto *const grown = reinterpret_cast<std::uint8_t *>(
        arena.growPiece(reinterpret_cast<std::byte *>(piece()), sizeClass(), used + 8));
    gaps = reinterpret_cast<std::uintptr_t>(grown);
    info += std::uint64_t{1} << classShift;
    return grown;
  }
};
static_assert(sizeof(Voce) == 16);

} // namespace

// --- The table ---------------------------------------------------------------

namespace {

/// A secret for the word hash: whoever writes the file cannot know it, so
/// cannot choose words that all want the same place in the table.
struct HashKey {
  std::uint64_t k0;
  std::uint64_t k1;
};

} // namespace

/// 8 bytes from `p` as a little-endian number, whatever the machine.
static std::uint64_t loadLittle(const char *p) {
  const std::uint64_t value = loadNative(p);
  if constexpr (std::endian::native == std::endian::big)
    return __builtin_bswap64(value);
  else
    return value;
}

[[gnu::always_inline]] static inline void sipRound(std::uint64_t &v0, std::uint64_t &v1,
                                                   std::uint64_t &v2, std::uint64_t &v3) {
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
[[gnu::always_inline]] static inline std::uint64_t sipHash(const HashKey &key, const char *p,
                                                           std::size_t n) {
  std::uint64_t v0 = key.k0 ^ 0x736f6d6570736575u;
  std::uint64_t v1 = key.k1 ^ 0x646f72616e646f6du;
  std::uint64_t v2 = key.k0 ^ 0x6c7967656e657261u;
  std::uint64_t v3 = key.k1 ^ 0x7465646279746573u;
  // Inlined by force like the rest: left to itself, the compiler called it
  // for each 8 bytes once the file grew, a tenth more time for the index.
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
[[maybe_unused]] static std::uint64_t sipHash24(const HashKey &key, const char *p, std::size_t n) {
  return sipHash<2, 4>(key, p, n);
}

/// The form that hashes every word: one round for each 8 bytes and three
/// to end, in place of two and four, so a third less work on a word of up
/// to 7 bytes. What a hostile file can do does not rest on it: the table
/// bounds its own probes whatever the hash does (see `WordTable`).
[[gnu::always_inline]] static inline std::uint64_t sipHash13(const HashKey &key, const char *p,
                                                             std::size_t n) {
  return sipHash<1, 3>(key, p, n);
}

/// How many keys a run holds: the first, and one for each time the table is
/// made again because its words crowd together all the same.
constexpr std::size_t hashKeyCount = 3;

/// The keys of a run, from the system's randomness, which never blocks here:
/// a program started early at boot, before the pool is ready, still runs.
/// Without it, they are derived from the random bytes that the kernel gives
/// every process, the time and the process id, hashed and never used as
/// they are (the C library derives its stack guard from the same bytes).
[[maybe_unused]] static std::array<HashKey, hashKeyCount> drawHashKeys() {
  std::array<HashKey, hashKeyCount> keys{};
  std::size_t taken = 0;
  while (taken < sizeof keys) {
    const ssize_t n = ::getrandom(reinterpret_cast<char *>(keys.data()) + taken,
                                  sizeof keys - taken, GRND_NONBLOCK);
    if (n > 0)
      taken += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EINTR)
      break;
  }
  if (taken == sizeof keys)
    return keys;

  // Whatever getrandom gave goes in too; the buffer has the bytes a hash may
  // read past its end.
  struct {
    std::array<HashKey, hashKeyCount> drawn;
    unsigned char fromKernel[16];
    timespec realTime;
    timespec monotonic;
    pid_t pid;
    const void *stack;
    char tail[wordPadding];
  } seed{};
  seed.drawn = keys;
  if (const auto *kernelRandom = reinterpret_cast<const unsigned char *>(::getauxval(AT_RANDOM)))
    std::memcpy(seed.fromKernel, kernelRandom, sizeof seed.fromKernel);
  ::clock_gettime(CLOCK_REALTIME, &seed.realTime);
  ::clock_gettime(CLOCK_MONOTONIC, &seed.monotonic);
  seed.pid = ::getpid();
  seed.stack = &seed;
  const char *const seedBytes = reinterpret_cast<const char *>(&seed);
  const std::size_t seedLength = offsetof(decltype(seed), tail);
  for (std::size_t k = 0; k < hashKeyCount; ++k) {
    const std::uint64_t i = k;
    keys[k] = {sipHash24({2 * i, ~(2 * i)}, seedBytes, seedLength),
               sipHash24({2 * i + 1, ~(2 * i + 1)}, seedBytes, seedLength)};
  }
  return keys;
}

namespace {

/// The hash of the program: keyed, a key for each time the table is made.
struct KeyedHash {
  std::array<HashKey, hashKeyCount> keys;

  [[gnu::always_inline]] std::uint64_t operator()(const char *data, std::size_t n,
                                                  std::size_t generation) const {
    return sipHash13(keys[generation], data, n);
  }
};

/// Gives every word the same value: the worst a hash can do, for test builds
/// that show the index giving the same output whatever its hash.
struct DegenerateHash {
  std::uint64_t operator()(const char *, std::size_t, std::size_t) const {
    return 0x9E3779B97F4A7C15u;
  }
};

} // namespace

/// The high 64 bits of the 128-bit product of `a` and `b`.
static constexpr std::uint64_t mulHighPortable(std::uint64_t a, std::uint64_t b) {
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

static constexpr std::uint64_t mulHigh(std::uint64_t a, std::uint64_t b) {
#if defined(__SIZEOF_INT128__) && !defined(INDICERIGHE_PORTABLE_MULTIPLY)
  __extension__ using Wide = unsigned __int128;
  return static_cast<std::uint64_t>((static_cast<Wide>(a) * b) >> 64);
#else
  return mulHighPortable(a, b);
#endif
}
static_assert(mulHigh(~std::uint64_t{0}, ~std::uint64_t{0}) == ~std::uint64_t{1});
static_assert(mulHighPortable(~std::uint64_t{0}, ~std::uint64_t{0}) == ~std::uint64_t{1});

namespace {

/// A word to enter or look up, followed by `wordPadding` readable bytes.
struct LookupKey {
  const char *data;
  std::size_t size;
  std::uint64_t leadingBytes; // its first 8 bytes, zeros after a shorter word
  std::uint64_t hash;
};

} // namespace

static inline LookupKey makeLookupKey(const char *data, std::size_t size, std::uint64_t hash) {
  return {data, size, keepFirstBytes(loadNative(data), size), hash};
}

namespace {

/// The reference of an entry: the number of its block, from 1, then its
/// place in the block in 8-byte units. 0 names no entry, and so marks a free
/// cell of a table.
using EntryRef = std::uint32_t;

/// The entries of one table, packed one after the other in blocks that never
/// move. Each is known by its EntryRef, which a table cell holds in place of
/// an address, so that a cell takes 8 bytes.
class EntryArena {
public:
  /// The entry of `parola`, its line list empty.
  EntryRef add(std::string_view parola) {
    const BlockList::Place place = blocks_.take(Voce::bytesFor(parola.size()), wordPadding);
    auto *const voce = reinterpret_cast<Voce *>(blocks_.at(place));
    voce->info = parola.size();
    std::memcpy(voce + 1, parola.data(), parola.size());
    return refOf(place);
  }

  Voce *at(EntryRef ref) const {
    return reinterpret_cast<Voce *>(
        blocks_.at({(ref >> offsetBits) - 1, std::size_t{ref & ((1u << offsetBits) - 1)} * 8}));
  }

  /// Calls `visit(voce, ref)` for every entry, in the order made.
  template <typename Visit> void forEachEntry(Visit visit) const {
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      std::byte *const start = blocks_.at({b, 0});
      const std::size_t used = blocks_.used(b);
      for (std::size_t offset = 0; offset < used;) {
        auto *voce = reinterpret_cast<Voce *>(start + offset);
        visit(voce, refOf({b, offset}));
        offset += Voce::bytesFor(voce->wordSize());
      }
    }
  }

private:
  static constexpr unsigned offsetBits = 18; // the 8-byte places of a block
  static_assert(BlockList::blockBytes / 8 == std::size_t{1} << offsetBits);
  // The largest entry, and the bytes readable after it, fit in a block, so
  // that every entry lies whole within the bytes of its block that the walk
  // above goes through.
  static_assert(Voce::bytesFor(maxWordBytes) + wordPadding <= BlockList::blockBytes);

  static EntryRef refOf(BlockList::Place place) {
    return static_cast<EntryRef>((place.block + 1) << offsetBits | place.offset / 8);
  }

  // Past 2^14 - 1 blocks, 32 GiB of entries, a reference cannot name a block.
  BlockList blocks_{(std::size_t{1} << (32 - offsetBits)) - 1};
};

} // namespace

/// A word's first 8 bytes made into a number that orders like them. An entry
/// holds zeros after its word, so a word that is a prefix of another has the
/// smaller number, or the same.
static inline std::uint64_t orderedPrefix(const Voce *voce) {
  const std::uint64_t prefix = loadNative(voce->wordData());
  if constexpr (std::endian::native == std::endian::little)
    return __builtin_bswap64(prefix);
  else
    return prefix;
}

/// Ascending byte order of the words, bytes compared as unsigned values, a
/// word that is a prefix of another first: by their first 8 bytes, which
/// settle most pairs, then whole.
static inline bool precedes(const Voce *a, const Voce *b) {
  const std::uint64_t prefixA = orderedPrefix(a);
  const std::uint64_t prefixB = orderedPrefix(b);
  if (prefixA != prefixB)
    return prefixA < prefixB;
  return a->parola() < b->parola();
}

/// Sorts `elenco` by `precedes`: up to a few tens of thousands of entries by
/// a copy of each one's first 8 bytes beside it in `prefixes`, so that most
/// comparisons read no entry; more, straight.
static void sortEntries(std::span<const Voce *> elenco,
                        std::vector<std::pair<std::uint64_t, const Voce *>> &prefixes) {
  if (elenco.size() < 2)
    return;
  if (elenco.size() > 65536) {
    std::sort(elenco.begin(), elenco.end(), precedes);
    return;
  }
  prefixes.clear();
  for (const Voce *const voce : elenco)
    prefixes.emplace_back(orderedPrefix(voce), voce);
  std::sort(prefixes.begin(), prefixes.end(), [](const auto &a, const auto &b) {
    if (a.first != b.first)
      return a.first < b.first;
    return a.second->parola() < b.second->parola();
  });
  for (std::size_t i = 0; i < elenco.size(); ++i)
    elenco[i] = prefixes[i].second;
}

namespace {

/// A part of the index once the look-ups are over: its entries in the order
/// of `precedes`, and what holds them and their line lists. Nothing can
/// search it or add to it; the report reads it.
class SortedPart {
public:
  SortedPart() = default;
  SortedPart(PageRegion order, std::size_t size, EntryArena entries, LineListArena lists)
      : order_(std::move(order)), size_(size), entries_(std::move(entries)),
        lists_(std::move(lists)) {}

  std::span<const Voce *const> voci() const { return {order_.as<const Voce *>(), size_}; }

private:
  PageRegion order_; // the entries' addresses, sorted
  std::size_t size_ = 0;
  // Only held, for as long as the addresses are read.
  EntryArena entries_;
  LineListArena lists_;
};

/// A word waiting to be entered, with the number of its line.
struct PendingWord {
  LookupKey key;
  std::int64_t numeroRiga;
  Voce *candidate; // the entry that the cell seems to hold
};

/// One part of the index: a hash map from a word to its line list, by open
/// addressing with linear probing. A table cell holds 32 bits of the word's
/// hash and the reference of its `Voce`, so a look-up reads only cells until
/// one has the same bits, and then only that word's `Voce`, which appending
/// reads anyway.
///
/// The worst case does not rest on the hash. Whoever writes the file may
/// know the hash, or guess a key drawn from poor randomness, and choose
/// words that crowd together in the table, or that all fall in one part.
/// Two bounds hold in every part whatever the hash does: no run of probes
/// passes `maxProbe` cells, and the probes made since the part's table was
/// last made stay under `probesPerLookUp` per look-up, plus `16 * maxProbe`.
/// When either would be passed, the part's table is made again under the
/// next key, and once the keys are used up the part's words move to an
/// ordered tree for the rest of the run. So with n distinct words in a part
/// and N look-ups in it (each word of the file that falls in it is one, and
/// so is each request), a look-up costs O(maxProbe) cells and
/// O(probesPerLookUp) amortised while the table lasts; each making of the
/// table costs O(n * maxProbe), and there are at most hashKeyCount - 1 of
/// them besides the growths, whose sizes make a geometric sum; after the
/// move, a look-up costs O(log n) comparisons of words. In all, O(N log n)
/// comparisons and O(N + n * maxProbe) probes at worst in each part, never
/// N * n, and no worse than that when every word falls in the same part.
/// Words, requests and the report are the same whatever route is taken;
/// only the time changes.
///
/// A part is used by one thread at a time: its worker while the file is
/// read, the calling thread for the requests, its worker again to sort.
template <typename Hash> class alignas(64) WordTable {
public:
  static constexpr std::size_t defaultMaxProbe = 512;
  static constexpr std::uint64_t probesPerLookUp = 16;

  /// `maxProbe` is smaller only in tests, to take the other routes sooner.
  explicit WordTable(Hash hasher, std::size_t maxProbe = defaultMaxProbe)
      : hasher_(std::move(hasher)), maxProbe_(maxProbe),
        cellRegion_(sizeof(Cell) * initialCapacity, true), capacity_(initialCapacity) {}

  /// Enters the words of `group`, hashed under the key of `generation`,
  /// in order; each must be followed by `wordPadding` readable bytes. Each word
  /// goes through four steps, each step some words behind the one before,
  /// so that what a step reads has been asked for while other words were
  /// handled: where its cell is; the entry that the cell seems to hold;
  /// where that entry's list goes on; the appending itself.
  void enter(std::span<PendingWord> group, std::size_t generation) {
    if (inTree_) {
      for (const PendingWord &pending : group)
        findOrAddInTree(pending.key)->append(pending.numeroRiga, lists_);
      return;
    }
    const std::size_t current = generation_;
    if (generation != current)
      for (PendingWord &pending : group)
        pending.key.hash = hasher_(pending.key.data, pending.key.size, current);
    const std::size_t n = group.size();
    PendingWord *const pendingWords = group.data();
    // A step's index i - k * prefetchDistance wraps round, and so is not below
    // n, until the step has words to take.
    for (std::size_t i = 0; i < n + 3 * prefetchDistance; ++i) {
      if (i < n)
        __builtin_prefetch(cells() + slotFor(pendingWords[i].key.hash));
      if (i - prefetchDistance < n) {
        PendingWord &pending = pendingWords[i - prefetchDistance];
        pending.candidate = candidate(pending.key);
        __builtin_prefetch(pending.candidate);
      }
      if (i - 2 * prefetchDistance < n) {
        const Voce *voce = pendingWords[i - 2 * prefetchDistance].candidate;
        if (voce != nullptr && voce->sizeClass() != 0)
          __builtin_prefetch(voce->appendPoint(), 1);
      }
      if (i - 3 * prefetchDistance < n) {
        const std::size_t j = i - 3 * prefetchDistance;
        const PendingWord &pending = pendingWords[j];
        ++lookUps_;
        // The entry found early may be another word with the same hash
        // bits, or none when the word came in since, a few words before.
        // A table made larger meanwhile leaves the entries where they are,
        // but under a new key, or in the tree, the words after this one must
        // be looked up again.
        Voce *voce = pending.candidate;
        if (voce == nullptr || !holds(*voce, pending.key)) {
          voce = findOrAdd(pending.key);
          if (inTree_ || generation_ != current) {
            voce->append(pending.numeroRiga, lists_);
            enter(group.subspan(j + 1), current);
            return;
          }
        }
        voce->append(pending.numeroRiga, lists_);
      }
    }
    if (probes_ > probeBudget())
      rehashUnderNextKey();
  }

  /// The entry of the `n` bytes at `data` (followed by `wordPadding` readable
  /// bytes), whose hash under the key of `generation` is `hash`, or none. The
  /// look-up adds nothing, though it may make the table again, as entering
  /// does.
  const Voce *find(const char *data, std::size_t n, std::uint64_t hash, std::size_t generation) {
    for (;;) {
      if (inTree_) {
        const auto found = tree_.find(std::string_view(data, n));
        return found == tree_.end() ? nullptr : found->second;
      }
      if (generation != generation_) {
        generation = generation_;
        hash = hasher_(data, n, generation);
      }
      ++lookUps_;
      const ProbeResult way = probe(makeLookupKey(data, n, hash));
      probes_ += way.steps;
      const Voce *const found = way.found == 0 ? nullptr : entries_.at(way.found);
      if (way.steps <= maxProbe_ && probes_ <= probeBudget())
        return found;
      rehashUnderNextKey();
      if (way.steps <= maxProbe_)
        return found; // the entry stays where it is
    }
  }

  /// Turns the table into its part of the report, which takes all that the
  /// table held: the entries' addresses, sorted by `precedes`, go in the
  /// memory of the cells (a cell is as large as an address, or larger), and
  /// the rest of that memory goes back. The entries are first placed by
  /// their first two bytes, walked in address order, and then each group is
  /// sorted on its own.
  SortedPart sorted() && {
    static_assert(sizeof(const Voce *) <= sizeof(Cell));
    if (inTree_) {
      tree_.clear();
      cellRegion_ = PageRegion(sizeof(const Voce *) * entryCount_);
    }
    auto *const voci = cellRegion_.as<const Voce *>();
    constexpr std::size_t groups = 65536;
    std::vector<std::uint32_t> groupEnds(groups, 0); // of each group, once the entries are placed
    const auto groupOf = [](const Voce *voce) {
      const auto *first2 = reinterpret_cast<const unsigned char *>(voce->wordData());
      return std::size_t{first2[0]} << 8 | first2[1]; // zeros follow a word of one byte
    };
    entries_.forEachEntry([&](const Voce *voce, EntryRef) { ++groupEnds[groupOf(voce)]; });
    // Each group's end is its start until its entries are placed.
    std::uint32_t n = 0;
    for (std::uint32_t &end : groupEnds)
      n += std::exchange(end, n);
    entries_.forEachEntry(
        [&](const Voce *voce, EntryRef) { voci[groupEnds[groupOf(voce)]++] = voce; });
    cellRegion_.shrinkTo(std::size_t{n} * sizeof(const Voce *));
    capacity_ = 0;
    std::vector<std::pair<std::uint64_t, const Voce *>> prefixes;
    for (std::size_t g = 0, start = 0; g < groups; start = groupEnds[g++])
      sortEntries(std::span(voci + start, voci + groupEnds[g]), prefixes);
    return SortedPart(std::move(cellRegion_), n, std::move(entries_), std::move(lists_));
  }

  /// Whether the words have moved to the tree; for tests.
  bool inTree() const { return inTree_; }

private:
  static constexpr std::size_t initialCapacity = 1024;
  static constexpr std::size_t prefetchDistance = 16;

  struct Cell {
    std::uint32_t tag; // the top 32 bits of the word's hash
    EntryRef ref;      // of its entry; 0: the cell is free
  };
  // The top bits of the hash place a word (its part was chosen by the low
  // ones), and its cell keeps them, so that a larger table is made from the
  // cells alone.
  static std::uint32_t tagOf(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }
  std::size_t slotForTag(std::uint32_t tag) const {
    return static_cast<std::size_t>(mulHigh(std::uint64_t{tag} << 32, capacity_));
  }
  std::size_t slotFor(std::uint64_t hash) const { return slotForTag(tagOf(hash)); }
  std::size_t nextSlot(std::size_t i) const { return i + 1 == capacity_ ? 0 : i + 1; }
  std::uint64_t probeBudget() const { return probesPerLookUp * lookUps_ + 16 * maxProbe_; }

  // Whether `voce` holds `key`. Past its word, an entry holds zeros up to a
  // multiple of 8, so its first 8 bytes are those of `key` when they match.
  static bool holds(const Voce &voce, const LookupKey &key) {
    if (voce.wordSize() != key.size || loadNative(voce.wordData()) != key.leadingBytes)
      return false;
    for (std::size_t i = 8; i < key.size; i += 8)
      if (keepFirstBytes(loadNative(voce.wordData() + i) ^ loadNative(key.data + i),
                         key.size - i) != 0)
        return false;
    return true;
  }

  // Where the way of `key` from its slot ends: at its entry, at the first free
  // cell, or past the bound, when `steps` is more than `maxProbe_`.
  struct ProbeResult {
    std::size_t slot;
    std::size_t steps; // cells passed before `slot`
    EntryRef found;    // 0: none
  };
  ProbeResult probe(const LookupKey &key) const {
    std::size_t i = slotFor(key.hash);
    std::size_t steps = 0;
    for (; steps <= maxProbe_; i = nextSlot(i), ++steps) {
      const Cell cell = cells()[i];
      if (cell.ref == 0)
        break;
      if (cell.tag == tagOf(key.hash) && holds(*entries_.at(cell.ref), key))
        return {i, steps, cell.ref};
    }
    return {i, steps, 0};
  }

  // The first free cell from slot `i` on, or `noSlot` when the way there
  // passes the bound.
  static constexpr std::size_t noSlot = SIZE_MAX;
  std::size_t freeSlotFrom(std::size_t i) const {
    for (std::size_t steps = 0; cells()[i].ref != 0; i = nextSlot(i))
      if (++steps > maxProbe_)
        return noSlot;
    return i;
  }

  // The first entry on the way of `key` whose hash has the same bits, or none;
  // none too when the way is longer than the bound, which the full look-up
  // that follows then meets.
  Voce *candidate(const LookupKey &key) {
    std::size_t i = slotFor(key.hash);
    for (std::size_t steps = 0; steps <= maxProbe_; ++steps, i = nextSlot(i)) {
      const Cell cell = cells()[i];
      if (cell.ref == 0)
        break;
      if (cell.tag == tagOf(key.hash)) {
        probes_ += steps;
        return entries_.at(cell.ref);
      }
    }
    return nullptr;
  }

  Voce *findOrAdd(LookupKey key) {
    for (;;) {
      if (inTree_)
        return findOrAddInTree(key);
      const ProbeResult way = probe(key);
      probes_ += way.steps;
      if (way.found != 0)
        return entries_.at(way.found);
      if (way.steps > maxProbe_)
        rehashUnderNextKey();
      else if ((entryCount_ + 1) * 4 > capacity_ * 3)
        grow();
      else {
        const EntryRef ref = addEntry(key);
        cells()[way.slot] = {tagOf(key.hash), ref};
        return entries_.at(ref);
      }
      key.hash = hasher_(key.data, key.size, generation_);
    }
  }

  EntryRef addEntry(const LookupKey &key) {
    ++entryCount_;
    return entries_.add({key.data, key.size});
  }

  Voce *findOrAddInTree(const LookupKey &key) {
    const std::string_view parola(key.data, key.size);
    const auto where = tree_.lower_bound(parola);
    if (where != tree_.end() && where->first == parola)
      return where->second;
    Voce *const voce = entries_.at(addEntry(key));
    tree_.emplace_hint(where, voce->parola(), voce);
    return voce;
  }

  // Twice as large. A step of a quarter kept the table fuller, but a part
  // of millions of words then grew thirty times, each time moving all its
  // cells and mapping and unmapping its table while the other parts did
  // the same, and the ring of batches stood still behind it; doubling
  // moves a cell about once in all, for a table between 3/8 and 3/4 full.
  // The cells say where their words go, so no word is hashed or read
  // again: the old table is walked in order, and for that moment both are
  // there.
  void grow() {
    if (capacity_ > SIZE_MAX / sizeof(Cell) / 2)
      throw std::bad_alloc();
    const PageRegion oldCells = std::move(cellRegion_);
    const std::size_t oldCapacity = capacity_;
    capacity_ = capacity_ * 2;
    cellRegion_ = PageRegion(sizeof(Cell) * capacity_, true);
    probes_ = 0;
    lookUps_ = 0;
    for (const Cell &cell : std::span(oldCells.as<Cell>(), oldCapacity)) {
      if (cell.ref == 0)
        continue;
      const std::size_t i = freeSlotFrom(slotForTag(cell.tag));
      if (i == noSlot) {
        rehashUnderNextKey();
        return;
      }
      cells()[i] = cell;
    }
  }

  // The words crowd together under this key: the table is made again under
  // the next one, and after the last, the words go to the tree.
  void rehashUnderNextKey() {
    for (std::size_t g = generation_ + 1; g < hashKeyCount; ++g) {
      generation_ = g;
      if (rebuild(capacity_))
        return;
    }
    cellRegion_ = PageRegion();
    capacity_ = 0;
    inTree_ = true;
    entries_.forEachEntry([this](Voce *voce, EntryRef) { tree_.emplace(voce->parola(), voce); });
  }

  // Makes the table of `capacity` cells again, from the entries alone,
  // walked in address order, under the current key; the old one goes first,
  // as both at once would make the peak of the run. False, with the table
  // left unfinished, when a run of probes would pass the bound.
  bool rebuild(std::size_t capacity) {
    cellRegion_ = PageRegion();
    capacity_ = capacity;
    cellRegion_ = PageRegion(sizeof(Cell) * capacity_, true);
    probes_ = 0;
    lookUps_ = 0;
    // Each entry's cell is asked for `prefetchDistance` entries before it is
    // written, so that the waits for the cells overlap.
    struct Placement {
      std::uint32_t tag;
      EntryRef ref;
      std::size_t slot;
    };
    std::array<Placement, prefetchDistance> waiting;
    std::size_t seen = 0;
    bool complete = true;
    const auto putInCell = [&](const Placement &placement) {
      const std::size_t i = freeSlotFrom(placement.slot);
      if (i == noSlot) {
        complete = false;
        return;
      }
      cells()[i] = {placement.tag, placement.ref};
    };
    entries_.forEachEntry([&](const Voce *voce, EntryRef ref) {
      if (!complete)
        return;
      const std::uint64_t hash = hasher_(voce->wordData(), voce->wordSize(), generation_);
      Placement &placement = waiting[seen++ % prefetchDistance];
      if (seen > prefetchDistance)
        putInCell(placement);
      placement = {tagOf(hash), ref, slotFor(hash)};
      __builtin_prefetch(cells() + placement.slot, 1);
    });
    for (std::size_t k = seen > prefetchDistance ? seen - prefetchDistance : 0;
         complete && k < seen; ++k)
      putInCell(waiting[k % prefetchDistance]);
    return complete;
  }

  Cell *cells() const { return cellRegion_.as<Cell>(); }

  Hash hasher_;
  std::size_t maxProbe_;
  std::size_t generation_ = 0; // the key that the table is made under
  std::uint64_t probes_ = 0;   // since the table was last made
  std::uint64_t lookUps_ = 0;  // likewise
  PageRegion cellRegion_;
  std::size_t capacity_;
  std::size_t entryCount_ = 0;
  bool inTree_ = false;
  std::map<std::string_view, Voce *> tree_; // the words once in the tree
  EntryArena entries_;                      // the entries, with their words
  LineListArena lists_;                     // the line lists that left them
};

/// The index: one part per worker, the part of a word chosen by its hash
/// under the run's first key, which every thread can work out.
template <typename Hash> class Indice {
public:
  Indice(const Hash &hasher, std::size_t parts,
         std::size_t maxProbe = WordTable<Hash>::defaultMaxProbe)
      : hasher_(hasher) {
    for (std::size_t i = 0; i < parts; ++i)
      parts_.push_back(std::make_unique<WordTable<Hash>>(hasher, maxProbe));
  }

  std::size_t partCount() const { return parts_.size(); }
  WordTable<Hash> &part(std::size_t i) { return *parts_[i]; }

  /// The hash that chooses the part, of `n` bytes followed by `wordPadding`
  /// readable ones; for any thread, since the keys never change.
  std::uint64_t partHash(const char *data, std::size_t n) const { return hasher_(data, n, 0); }

  /// From the hash's low bits, which a part's own table uses only to tell
  /// words apart within a cell, not to place them.
  std::size_t partOf(std::uint64_t hash) const {
    return static_cast<std::size_t>((hash & 0xFFFFFFFFu) * parts_.size() >> 32);
  }

  /// The entry of `parola`, or none.
  const Voce *find(std::string_view parola) {
    std::string padded(parola);
    padded.append(wordPadding, '\0');
    const std::uint64_t hash = partHash(padded.data(), parola.size());
    return part(partOf(hash)).find(padded.data(), parola.size(), hash, 0);
  }

private:
  Hash hasher_;
  std::vector<std::unique_ptr<WordTable<Hash>>> parts_;
};

} // namespace

// --- Reading and indexing ----------------------------------------------------

/// The bytes of a small file of the system, such as /proc/self/cgroup; empty
/// when it cannot be read.
static std::string readSystemFile(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return {};
  std::string text;
  char buffer[512];
  for (ssize_t got; text.size() < 65536 && (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

/// The CPUs that a cgroup's CPU quota allows the process, rounded up: the
/// smallest quota over its cgroup and those above it, or 0 when none is set.
/// `cgroups` is what /proc/self/cgroup holds, `root` where the version 2
/// hierarchy is mounted.
static std::size_t cpusAllowedByQuota(const std::string &cgroups, const std::string &root) {
  const std::size_t riga = cgroups.starts_with("0::") ? 0 : cgroups.find("\n0::");
  if (riga == std::string::npos)
    return 0;
  const std::size_t start = cgroups.find("::", riga) + 2;
  std::string cgroup = cgroups.substr(start, cgroups.find('\n', start) - start);
  std::size_t smallest = 0;
  for (;;) {
    // "max 100000" sets no quota; "150000 100000" allows one and a half CPUs.
    const std::string quota = readSystemFile(root + cgroup + "/cpu.max");
    unsigned long long runtime = 0;
    unsigned long long period = 0;
    if (std::sscanf(quota.c_str(), "%llu %llu", &runtime, &period) == 2 && runtime > 0 &&
        period > 0) {
      const auto cpus = static_cast<std::size_t>((runtime + period - 1) / period);
      smallest = smallest == 0 ? cpus : std::min(smallest, cpus);
    }
    const std::size_t slash = cgroup.find_last_of('/');
    if (cgroup.empty() || cgroup == "/" || slash == std::string::npos)
      return smallest;
    cgroup.resize(slash == 0 ? 1 : slash);
    if (cgroup == "/")
      cgroup.clear();
  }
}

/// How many CPUs the process may run on: those of its affinity mask (the
/// machine's count, which std::thread::hardware_concurrency gives, is wrong
/// under taskset or a container's cpuset), and no more than a CPU quota
/// lets it keep busy.
[[maybe_unused]] static std::size_t usableCpus() {
  std::size_t cpus = 1;
  for (std::size_t cpuSlots = 1024; cpuSlots <= 65536; cpuSlots *= 2) {
    cpu_set_t *const cpuSet = CPU_ALLOC(cpuSlots);
    if (cpuSet == nullptr)
      break;
    const std::size_t bytes = CPU_ALLOC_SIZE(cpuSlots);
    const int status = ::sched_getaffinity(0, bytes, cpuSet);
    if (status == 0)
      cpus = static_cast<std::size_t>(CPU_COUNT_S(bytes, cpuSet));
    CPU_FREE(cpuSet);
    if (status == 0 || errno != EINVAL)
      break;
  }
  const std::size_t quota =
      cpusAllowedByQuota(readSystemFile("/proc/self/cgroup"), "/sys/fs/cgroup");
  if (quota > 0)
    cpus = std::min(cpus, quota);
  return std::max<std::size_t>(cpus, 1);
}

/// The workers the run wants for the file `fd`: one per CPU it may use, none
/// beside the calling thread when that is one. No more than one for each
/// megabyte that a regular file holds when it is opened (a size it may not
/// keep, which matters only to the time): a smaller file is read sooner than
/// threads are started, and each worker takes its batches, buffers and
/// stack. Past 64, the one reading thread cannot keep more busy. A test build
/// sets the count, whatever the file.
static std::size_t workersWanted([[maybe_unused]] int fd) {
#ifdef INDICERIGHE_WORKERS
  static_assert(INDICERIGHE_WORKERS >= 1);
  const std::size_t workers = INDICERIGHE_WORKERS;
#else
  std::size_t workers = std::min<std::size_t>(usableCpus(), 64);
  if (struct stat file{}; ::fstat(fd, &file) == 0 && S_ISREG(file.st_mode))
    workers = std::min(workers, static_cast<std::size_t>(file.st_size >> 20));
#endif
  return workers <= 1 ? 0 : workers;
}

namespace {

/// The first exception that any of several threads let out, kept for the
/// thread that waits for them all. Used under its owner's lock.
class FirstFailure {
public:
  /// From a catch block: keeps the exception being handled, unless one is
  /// kept already.
  void keep() {
    if (!failure_)
      failure_ = std::current_exception();
  }

  /// Throws the exception kept, if any, and forgets it.
  void rethrow() {
    if (failure_)
      std::rethrow_exception(std::exchange(failure_, nullptr));
  }

private:
  std::exception_ptr failure_;
};

/// Worker threads that run one task after another, each task on all of them
/// at once: `start` hands it over, `wait` waits until every one has
/// returned from it. The threads wait between tasks and end with the team.
class WorkerTeam {
public:
  /// Starts `wanted` threads, or as many as the system lets it start.
  explicit WorkerTeam(std::size_t wanted) {
    threads_.reserve(wanted);
    for (std::size_t i = 0; i < wanted; ++i) {
      try {
        threads_.emplace_back([this, i] { run(i); });
      } catch (const std::system_error &) {
        break;
      }
    }
  }
  WorkerTeam(const WorkerTeam &) = delete;
  WorkerTeam &operator=(const WorkerTeam &) = delete;
  ~WorkerTeam() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    taskPosted_.notify_all();
    for (std::thread &thread : threads_)
      thread.join();
  }

  std::size_t size() const { return threads_.size(); }

  /// Every thread runs `task(i)`, i its number from 0; returns at once.
  void start(std::function<void(std::size_t)> task) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      task_ = std::move(task);
      ++round_;
      running_ = threads_.size();
    }
    taskPosted_.notify_all();
  }

  /// Waits until every thread has returned from the task; then throws what
  /// the first one that failed threw.
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    taskDone_.wait(lock, [this] { return running_ == 0; });
    failure_.rethrow();
  }

private:
  void run(std::size_t i) {
    for (std::uint64_t seenRound = 0;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        taskPosted_.wait(lock, [&] { return closing_ || round_ != seenRound; });
        if (closing_)
          return;
        seenRound = round_;
      }
      try {
        task_(i);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(mutex_);
        failure_.keep();
      }
      const std::lock_guard<std::mutex> lock(mutex_);
      if (--running_ == 0)
        taskDone_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable taskPosted_;
  std::condition_variable taskDone_;
  std::function<void(std::size_t)> task_;
  std::uint64_t round_ = 0;
  std::size_t running_ = 0;
  bool closing_ = false;
  FirstFailure failure_;
  std::vector<std::thread> threads_; // last, so that the others are there when they start
};

/// What the two pipelines of threads below share: the lock over their
/// state, and the stop that the first failure on any of their threads sets,
/// which every thread checks under the lock. A thread that fails calls
/// `stop` from its catch block; once every thread has returned, the caller
/// calls `rethrowFailure`.
class Pipeline {
public:
  /// Throws what stopped the work, if anything did.
  void rethrowFailure() { failure_.rethrow(); }

protected:
  /// Keeps the exception being handled, unless one is kept already, marks
  /// the work stopped and has `wakeAll` wake every thread that may wait, all
  /// under the lock.
  template <typename WakeAll> void stop(WakeAll wakeAll) {
    const std::lock_guard<std::mutex> lock(mutex_);
    failure_.keep();
    stopped_ = true;
    wakeAll();
  }

  std::mutex mutex_;
  bool stopped_ = false;

private:
  FirstFailure failure_;
};

/// A word of a batch, for its part of the index: its hash under the first
/// key, and where it lies, from the lowest bit: its offset in the batch's
/// text, its size, and its line as counted from the batch's first, 0 for
/// that one (a batch of empty lines holds as many lines as bytes).
struct Occurrence {
  static constexpr unsigned sizeShift = 18;
  static constexpr unsigned lineShift = sizeShift + 16;

  std::uint64_t hash;
  std::uint64_t place;

  Occurrence(std::uint64_t wordHash, std::size_t offset, std::size_t size, std::size_t line)
      : hash(wordHash), place(std::uint64_t{offset} | std::uint64_t{size} << sizeShift |
                              std::uint64_t{line} << lineShift) {}
  std::size_t offset() const { return place & ((std::uint64_t{1} << sizeShift) - 1); }
  std::size_t size() const { return (place >> sizeShift) & 0xFFFF; }
  std::size_t lineInBatch() const { return static_cast<std::size_t>(place >> lineShift); }
};
static_assert(sizeof(Occurrence) == 16);
static_assert(maxWordBytes <= 0xFFFF);

} // namespace

/// The bytes of lines that a batch takes, and so the most words it can hold:
/// a word is followed by white space or a line feed.
constexpr std::size_t batchBytes = 128 * 1024;
constexpr std::size_t batchTextCapacity = batchBytes + console::maxScanBytes + wordPadding;
constexpr std::size_t batchWordCapacity = (batchBytes + console::maxScanBytes) / 2 + 1;
static_assert(batchTextCapacity <= std::size_t{1} << Occurrence::sizeShift);

namespace {

/// The words of a batch, in room mapped for the most there can be: pages
/// never reached take no memory, and all of them go back to the system with
/// the batch, where the heap of the thread that filled them might keep them.
class OccurrenceBuffer {
public:
  OccurrenceBuffer() : region_(batchWordCapacity * sizeof(Occurrence)) {}
  Occurrence *data() const { return region_.as<Occurrence>(); }
  std::size_t size() const { return size_; }
  void clear() { size_ = 0; }
  void resize(std::size_t n) { size_ = n; }
  void push_back(const Occurrence &occurrence) { data()[size_++] = occurrence; }
  const Occurrence *begin() const { return data(); }
  const Occurrence *end() const { return data() + size_; }

private:
  PageRegion region_;
  std::size_t size_ = 0;
};

/// Lines of the file, one after the other with a line feed after each (a
/// line never holds one), then `wordPadding` zeros; after splitting, their
/// words grouped by part, and how many lines they are, which tells those
/// who enter the batches in order where the next one starts.
struct Batch {
  PageRegion text{batchTextCapacity};
  std::size_t used = 0;
  std::size_t lineCount = 0;
  bool last = false; // no line comes after these
  OccurrenceBuffer occurrences;
  // Where the words of each slice's parts start in `occurrences`, slice
  // after slice, part after part, and then their end.
  std::vector<std::uint32_t> partStarts;
};

/// Copies `n` bytes from `from` to `to`, where the machine can, with stores
/// that go straight to memory: when other threads split what the reading
/// thread copies, the batch it fills is still in their caches from its last
/// round of the ring, and ordinary stores must first take each cache line
/// back from them, which made the copy the slowest step of the reading
/// thread. The stores are weakly ordered: `publishStreamed` must come before
/// anyone else reads what they wrote.
static void copyStreamed(char *to, const char *from, std::size_t n) {
#if defined(__SSE2__) && !defined(INDICERIGHE_PORTABLE_COPY)
  constexpr std::size_t line = 64;
  const std::size_t head = std::min(n, (line - reinterpret_cast<std::uintptr_t>(to) % line) % line);
  std::memcpy(to, from, head);
  to += head;
  from += head;
  n -= head;
  // Whole cache lines only: a line stored to partly in each way would be
  // both in the cache and on its way to memory.
  for (; n >= line; n -= line, to += line, from += line)
    for (std::size_t i = 0; i < line; i += 16) {
      __m128i bytes;
      std::memcpy(&bytes, from + i, 16);
      // `to + i` is 16-byte aligned, as the store requires.
      _mm_stream_si128(static_cast<__m128i *>(static_cast<void *>(to + i)), bytes);
    }
#endif
  std::memcpy(to, from, n);
}

/// Makes what `copyStreamed` wrote visible before the stores after it.
static void publishStreamed() {
#if defined(__SSE2__) && !defined(INDICERIGHE_PORTABLE_COPY)
  _mm_sfence();
#endif
}

/// Fills batches from the file, in order, by one FileScanner in lines mode,
/// whose lines it takes in runs, as many as it holds at once: the reading
/// thread neither looks for line ends nor counts lines, which the splitters
/// do anyway. A line keeps a 0x0D before its line feed, white space to the
/// splitting as it would be anywhere in the line.
class BatchReader {
public:
  /// `forOthers`: other threads split the batches, each of which goes
  /// round a ring; otherwise the one batch is split at once by the reader.
  BatchReader(int fd, bool forOthers)
      : scanner_(fd, console::ScanMode::lines), forOthers_(forOthers) {}

  /// Up to the batch's size, or to the end of the scan, which marks the
  /// batch as the last.
  void fill(Batch &batch) {
    batch.used = 0;
    batch.last = false;
    char *const text = batch.text.as<char>();
    std::string_view lines;
    while (batch.used < batchBytes) {
      if (!scanner_.nextLines(lines)) {
        batch.last = true;
        break;
      }
      if (forOthers_)
        copyStreamed(text + batch.used, lines.data(), lines.size());
      else
        std::memcpy(text + batch.used, lines.data(), lines.size());
      batch.used += lines.size();
      if (lines.back() != '\n')
        text[batch.used++] = '\n'; // the last line, which the end of the file ended
    }
    std::memset(text + batch.used, 0, wordPadding);
    if (forOthers_)
      publishStreamed();
  }

private:
  console::FileScanner scanner_;
  bool forOthers_;
};

/// What a worker keeps from one batch to the next while it splits them.
struct WorkerScratch {
  std::vector<std::string_view> parole;
  OccurrenceBuffer ungrouped; // words of the slice under way, in file order
  std::vector<std::uint32_t> nextInPart;
  std::vector<PendingWord> pendingWords;
};

} // namespace

/// The words after which a splitter groups by part those of the lines it has
/// split, at the end of a line. A batch's words are grouped slice by slice,
/// not all at once, so the words waiting to be grouped stay in the cache
/// and take little room beside the batch's own.
constexpr std::size_t sliceWords = 4096;

/// Splits the lines of `batch` into words, in order, and calls
/// `visit(parole, lineInBatch)` with those of each line (counted from 0);
/// returns how many lines there are.
template <typename Visit>
static std::size_t forEachLine(const Batch &batch, std::vector<std::string_view> &parole,
                               Visit visit) {
  const char *const text = batch.text.as<char>();
  std::size_t lineInBatch = 0;
  for (std::size_t lineStart = 0; lineStart < batch.used; ++lineInBatch) {
    const auto *lineEnd =
        static_cast<const char *>(std::memchr(text + lineStart, '\n', batch.used - lineStart));
    const auto length = static_cast<std::size_t>(lineEnd - (text + lineStart));
    console::splitFields(std::string_view(text + lineStart, length), parole);
    visit(parole, lineInBatch);
    lineStart += length + 1;
  }
  return lineInBatch;
}

/// Splits the lines of `batch` into words, hashes them, and groups them by
/// part, a slice of words at a time, each part's in file order.
template <typename Hash>
static void splitBatch(Batch &batch, const Indice<Hash> &indice, WorkerScratch &scratch) {
  const char *const text = batch.text.as<char>();
  const std::size_t parts = indice.partCount();
  batch.occurrences.clear();
  batch.partStarts.clear();
  scratch.ungrouped.clear();
  scratch.nextInPart.resize(parts);
  OccurrenceBuffer &inFileOrder = parts == 1 ? batch.occurrences : scratch.ungrouped;
  const auto groupSlice = [&] {
    std::fill(scratch.nextInPart.begin(), scratch.nextInPart.end(), 0);
    for (const Occurrence &occurrence : scratch.ungrouped)
      ++scratch.nextInPart[indice.partOf(occurrence.hash)];
    auto start = static_cast<std::uint32_t>(batch.occurrences.size());
    for (std::uint32_t &next : scratch.nextInPart) {
      batch.partStarts.push_back(start);
      start += std::exchange(next, start);
    }
    batch.occurrences.resize(start);
    for (const Occurrence &occurrence : scratch.ungrouped)
      batch.occurrences.data()[scratch.nextInPart[indice.partOf(occurrence.hash)]++] = occurrence;
    scratch.ungrouped.clear();
  };
  batch.lineCount = forEachLine(
      batch, scratch.parole, [&](std::span<const std::string_view> parole, std::size_t line) {
        for (const std::string_view parola : parole)
          inFileOrder.push_back({indice.partHash(parola.data(), parola.size()),
                                 static_cast<std::size_t>(parola.data() - text), parola.size(),
                                 line});
        if (parts > 1 && inFileOrder.size() >= sliceWords)
          groupSlice();
      });
  if (parts == 1)
    batch.partStarts.push_back(0);
  else if (scratch.ungrouped.size() > 0)
    groupSlice();
  batch.partStarts.push_back(static_cast<std::uint32_t>(batch.occurrences.size()));
}

namespace {

/// Words on their way into one part's table, which takes them a group at a
/// time so that it can ask early for what each one needs. Their bytes must
/// stay until `flush`.
template <typename Hash> class WordGroup {
public:
  WordGroup(WordTable<Hash> &table, std::vector<PendingWord> &group)
      : table_(table), group_(group) {
    group_.clear();
  }

  /// The `size` bytes at `data`, hashed under the first key as `hash`, on
  /// the line `numeroRiga`.
  void add(const char *data, std::size_t size, std::uint64_t hash, std::int64_t numeroRiga) {
    group_.push_back({makeLookupKey(data, size, hash), numeroRiga, nullptr});
    if (group_.size() == groupSize)
      flush();
  }

  /// Enters the words added since the last group was entered.
  void flush() {
    if (group_.empty())
      return;
    table_.enter(group_, 0);
    group_.clear();
  }

private:
  static constexpr std::size_t groupSize = 1024;
  WordTable<Hash> &table_;
  std::vector<PendingWord> &group_;
};

} // namespace

/// Enters the words of `batch` that belong to the part `part`, slice after
/// slice, its first line numbered `lineBefore + 1`; then moves `lineBefore`
/// to its last line.
template <typename Hash>
static void enterPart(const Batch &batch, std::size_t part, Indice<Hash> &indice,
                      WorkerScratch &scratch, std::int64_t &lineBefore) {
  const char *const text = batch.text.as<char>();
  const std::int64_t firstLine = lineBefore + 1;
  lineBefore += static_cast<std::int64_t>(batch.lineCount);
  WordGroup<Hash> group(indice.part(part), scratch.pendingWords);
  for (std::size_t s = part; s + 1 < batch.partStarts.size(); s += indice.partCount())
    for (const Occurrence &occurrence :
         std::span(batch.occurrences.data() + batch.partStarts[s],
                   batch.occurrences.data() + batch.partStarts[s + 1]))
      group.add(text + occurrence.offset(), occurrence.size(), occurrence.hash,
                firstLine + static_cast<std::int64_t>(occurrence.lineInBatch()));
  group.flush();
}

namespace {

/// Where a thread sleeps when it finds nothing to do, and where whoever
/// makes work for it wakes it. The sleeper says that it sleeps and then
/// looks for work once more; whoever makes work makes it seen and then looks
/// whether the thread sleeps. Both do so by sequentially consistent
/// operations, so one of the two sees the other and no wake is lost; and
/// while nobody sleeps, making work costs a load: no lock, no system call.
class Bed {
public:
  /// Sleeps until woken, unless `ready()`, which must read what the wakers
  /// write by sequentially consistent loads, holds once the sleep is known.
  template <typename Ready> void sleepUnless(Ready ready) {
    const std::uint32_t seen = wakes_.load();
    asleep_.store(true);
    if (!ready())
      wakes_.wait(seen);
    asleep_.store(false);
  }

  /// Wakes the thread if it sleeps, or is about to, once the work for it is
  /// seen; true if it did. Two wakers never both wake the same sleep.
  bool wake() {
    if (!asleep_.load() || !asleep_.exchange(false))
      return false;
    wakes_.fetch_add(1);
    wakes_.notify_one();
    return true;
  }

private:
  std::atomic<std::uint32_t> wakes_{0};
  std::atomic<bool> asleep_{false};
};

/// The batches going round between the reading thread and the workers, and
/// how far each part has got. A batch is split by whichever worker takes it
/// first, then entered by every worker into its own part, each part taking
/// the batches in file order at its own pace; it goes back to be filled
/// again once the last part has passed it. No thread waits for another
/// except for want of work: a worker for a batch to split or for the split
/// of the next batch its part enters, the reader for the oldest batch in the
/// ring. The state is in atomics that each hand-over changes once, and the
/// first failure's stop is copied into one, since no lock is taken but the
/// stop's own.
template <typename Hash> class IndexingPipeline : public Pipeline {
public:
  IndexingPipeline(int fd, Indice<Hash> &indice)
      // Room for parts to run ahead of each other; twice the workers would
      // take the generated text's peak to within a megabyte of its bound.
      : reader_(fd, true), indice_(indice),
        ringSize_(indice.partCount() + indice.partCount() / 2 + 4),
        places_(std::make_unique<RingPlace[]>(ringSize_)),
        workers_(std::make_unique<WorkerState[]>(indice.partCount())) {}

  /// The reading thread's side, until the scan ends.
  void readAll() {
    try {
      for (std::uint64_t k = 0;; ++k) {
        RingPlace &place = placeOf(k);
        const auto mayFill = [&] { return halted_.load() || place.partsLeft.load() == 0; };
        while (!mayFill())
          readerBed_.sleepUnless(mayFill);
        if (halted_.load())
          return;
        reader_.fill(place.batch);
        place.partsLeft.store(indice_.partCount());
        filled_.store(k + 1);
        if (place.batch.last) {
          batchCount_.store(k + 1);
          for (std::size_t part = 0; part < indice_.partCount(); ++part)
            workers_[part].bed.wake();
          return;
        }
        // One sleeper is enough to split it; the others stay asleep.
        for (std::size_t part = 0; part < indice_.partCount(); ++part)
          if (workers_[part].bed.wake())
            break;
      }
    } catch (...) {
      stopAll();
    }
  }

  /// The side of the worker that owns `part`, until its part has entered
  /// every batch. It enters whatever its part can before it splits, and
  /// splits only when its part would wait anyway: then one batch's split is
  /// the most that can hold its part back once the batch it waits for is
  /// ready.
  void work(std::size_t part) {
    WorkerScratch scratch;
    WorkerState &self = workers_[part];
    std::uint64_t next = 0;      // the next batch this part enters
    std::int64_t lineBefore = 0; // the number of the line before its first
    const auto canEnter = [&] { return placeOf(next).splitAs.load() == next + 1; };
    const auto finished = [&] { return next == batchCount_.load(); };
    const auto ready = [&] {
      return halted_.load() || canEnter() || nextToSplit_.load() < filled_.load() || finished();
    };
    try {
      while (!halted_.load()) {
        if (canEnter()) {
          RingPlace &place = placeOf(next);
          enterPart(place.batch, part, indice_, scratch, lineBefore);
          self.next.store(++next);
          if (place.partsLeft.fetch_sub(1) == 1)
            readerBed_.wake();
          continue;
        }
        if (splitOne(scratch))
          continue;
        if (finished())
          return;
        self.bed.sleepUnless(ready);
      }
    } catch (...) {
      stopAll();
    }
  }

private:
  /// A place in the ring, with its batch and how far that has got. Batch k
  /// (counted from the first of the file) lies in place k % ringSize_.
  struct alignas(64) RingPlace {
    Batch batch;
    std::atomic<std::uint64_t> splitAs{0}; // the number of the batch last split here, plus 1
    std::atomic<std::size_t> partsLeft{0}; // that have still to enter it
  };

  struct alignas(64) WorkerState {
    std::atomic<std::uint64_t> next{0}; // the batch its part enters next
    Bed bed;
  };

  // A count of batches needs 64 bits, a place in the ring does not.
  RingPlace &placeOf(std::uint64_t k) const {
    return places_[static_cast<std::size_t>(k % ringSize_)];
  }

  // Takes the oldest batch filled and not yet split, if any, splits it, and
  // wakes the parts that sleep waiting for it.
  bool splitOne(WorkerScratch &scratch) {
    std::uint64_t k = nextToSplit_.load();
    do {
      if (k >= filled_.load())
        return false;
    } while (!nextToSplit_.compare_exchange_weak(k, k + 1));
    RingPlace &place = placeOf(k);
    splitBatch(place.batch, indice_, scratch);
    place.splitAs.store(k + 1);
    for (std::size_t part = 0; part < indice_.partCount(); ++part)
      if (workers_[part].next.load() == k)
        workers_[part].bed.wake();
    return true;
  }

  void stopAll() {
    stop([this] {
      halted_.store(true);
      for (std::size_t part = 0; part < indice_.partCount(); ++part)
        workers_[part].bed.wake();
      readerBed_.wake();
    });
  }

  BatchReader reader_;
  Indice<Hash> &indice_;
  const std::size_t ringSize_;
  const std::unique_ptr<RingPlace[]> places_;
  const std::unique_ptr<WorkerState[]> workers_;      // one for each part
  alignas(64) std::atomic<std::uint64_t> filled_{0};  // batches filled
  std::atomic<std::uint64_t> batchCount_{UINT64_MAX}; // in the file, once the last is filled
  alignas(64) std::atomic<std::uint64_t> nextToSplit_{0};
  alignas(64) Bed readerBed_;
  std::atomic<bool> halted_{false}; // the stop, for the threads that take no lock
};

} // namespace

/// Indexes the file: the calling thread reads while the team splits and
/// enters, or, with no team, the calling thread does all of it, a batch at a
/// time.
template <typename Hash> static void indicizza(int fd, Indice<Hash> &indice, WorkerTeam &team) {
  if (team.size() == 0) {
    // With one part, and no other thread to hand the words to, each goes
    // straight from its line to the table.
    BatchReader reader(fd, false);
    Batch batch;
    std::vector<std::string_view> parole;
    std::vector<PendingWord> pending;
    WordGroup<Hash> group(indice.part(0), pending);
    std::int64_t lineBefore = 0;
    do {
      reader.fill(batch);
      const std::size_t lines = forEachLine(
          batch, parole, [&](std::span<const std::string_view> words, std::size_t line) {
            for (const std::string_view parola : words)
              group.add(parola.data(), parola.size(), indice.partHash(parola.data(), parola.size()),
                        lineBefore + 1 + static_cast<std::int64_t>(line));
          });
      group.flush(); // before the batch's text is filled again
      lineBefore += static_cast<std::int64_t>(lines);
    } while (!batch.last);
    return;
  }
  IndexingPipeline<Hash> pipeline(fd, indice);
  team.start([&](std::size_t part) { pipeline.work(part); });
  pipeline.readAll();
  team.wait();
  pipeline.rethrowFailure();
}

// --- The report --------------------------------------------------------------

/// The sum of the 8 bytes of `word`, at most 8 * 255: the pairs summed in
/// 16-bit lanes, which then cannot carry into each other, and the lanes by
/// one multiplication that gathers them in the top lane. The order of the
/// bytes does not matter.
static std::uint64_t byteSum(std::uint64_t word) {
  constexpr std::uint64_t evenBytes = 0x00FF'00FF'00FF'00FF;
  const std::uint64_t lanes = (word & evenBytes) + (word >> 8 & evenBytes);
  return lanes * 0x0001'0001'0001'0001 >> 48;
}

namespace {

/// 8 bytes of gaps that end where they do, taken together.
struct GapBlock {
  std::uint64_t numbers; // 0 when the bytes must be taken one gap at a time
  std::uint64_t sum;
};

/// The gaps of the 8 bytes `gaps`, loaded from where a gap begins: when
/// each takes one byte, or two, and none goes on past the 8, their count
/// is that of the bytes that end a gap, and their sum that of the bytes'
/// low 7 bits, each second byte's counted 128 times.
GapBlock blockOfGaps(std::uint64_t gaps) {
  constexpr std::uint64_t topBits = 0x8080'8080'8080'8080;
  const std::uint64_t continued = gaps & topBits;
  const std::uint64_t low = gaps & ~topBits;
  if (continued == 0)
    return {8, byteSum(low)};
  // The byte after each continued one, in memory order, whatever the
  // order of the bytes in the word; and the last byte, which must end a gap.
  std::uint64_t second;
  std::uint64_t last;
  if constexpr (std::endian::native == std::endian::little) {
    second = continued << 1;
    last = continued >> 63;
  } else {
    second = continued >> 15;
    last = continued & 0x80;
  }
  if (last != 0 || (second & continued >> 7) != 0)
    return {0, 0};
  const std::uint64_t secondBytes = second * 0xFF;
  return {8 - byteSum(continued >> 7), byteSum(low) + 127 * byteSum(low & secondBytes)};
}

/// A line list, or a stretch of one, as the console renders a list of
/// integers: its gaps, and the number before the first of them. The console
/// writes the digits; the list hands it its numbers (`handNumbers`).
struct ElencoRighe {
  std::span<const std::uint8_t> gaps;
  std::uint64_t lineBefore = 0;
};

/// Hands the numbers of `list` over for measuring: the numbers never go
/// down, so a run of them between two numbers of one width is given as its
/// count and its ends, and 8 bytes that hold whole gaps of one or two bytes
/// make as many numbers as they hold bytes that end a gap, none of which
/// passes the run's bound when the gaps' sum does not. So a frequent word's
/// list is walked 8 bytes at a time, and one gap at a time only where its
/// numbers change width, or a gap takes three bytes or runs past the 8.
void measureNumbers(console::NumberSink &sink, const ElencoRighe &list) {
  const std::uint8_t *p = list.gaps.data();
  const std::uint8_t *const end = p + list.gaps.size();
  std::uint64_t riga = list.lineBefore;
  std::uint64_t count = 0; // in the run, from `low` up to `riga`
  std::uint64_t low = 0;
  std::uint64_t bound = 0; // the largest number of the width of `low`
  const auto endRun = [&] {
    if (count > 0) {
      const bool taken =
          sink.putUnseen(count, static_cast<std::int64_t>(low), static_cast<std::int64_t>(riga));
      assert(taken);
      static_cast<void>(taken);
    }
  };
  while (p != end) {
    if (count > 0 && end - p >= 8) {
      std::uint64_t gaps;
      std::memcpy(&gaps, p, 8);
      if (const GapBlock block = blockOfGaps(gaps);
          block.numbers > 0 && riga + block.sum <= bound) {
        riga += block.sum;
        count += block.numbers;
        p += 8;
        continue;
      }
    }
    // These 8 bytes, or those left, one gap at a time.
    for (const std::uint8_t *const past = end - p < 8 ? end : p + 8; p < past;) {
      const std::uint64_t next = riga + readGap(p);
      if (count > 0 && next <= bound) {
        riga = next;
        ++count;
        continue;
      }
      endRun();
      riga = next;
      low = next;
      bound = static_cast<std::uint64_t>(
          console::NumberSink::sameWidthUpTo(static_cast<std::int64_t>(next)));
      count = 1;
    }
  }
  endRun();
}

/// Hands the numbers of `list` over for writing, a block at a time; 8
/// one-byte gaps, as a frequent word's are, at once.
void handOverNumbers(console::NumberSink &sink, const ElencoRighe &list) {
  constexpr std::size_t blockSize = 256;
  std::array<std::int64_t, blockSize> block;
  std::size_t n = 0;
  const std::uint8_t *p = list.gaps.data();
  const std::uint8_t *const end = p + list.gaps.size();
  std::uint64_t riga = list.lineBefore;
  while (p != end) {
    if (n > blockSize - 8) {
      sink.putAscending({block.data(), n});
      n = 0;
    }
    if (end - p >= 8) {
      std::uint64_t gaps;
      std::memcpy(&gaps, p, 8);
      if ((gaps & 0x8080'8080'8080'8080) == 0) {
        for (std::size_t i = 0; i < 8; ++i) {
          riga += p[i];
          block[n + i] = static_cast<std::int64_t>(riga);
        }
        n += 8;
        p += 8;
        continue;
      }
    }
    riga += readGap(p);
    block[n++] = static_cast<std::int64_t>(riga);
  }
  sink.putAscending({block.data(), n});
}

/// A list of up to 8 bytes of gaps, as most words' are, goes over in one
/// block of its few numbers, measured or written: it holds no run worth
/// taking at once. Up to `measuredInRuns` bytes, the numbers go over to be
/// measured as they go to be written: the console measures a block of them
/// with a comparison and an addition each, which costs less on a short list
/// than the calls that the runs make.
constexpr std::size_t measuredInRuns = 256;

void handNumbers(console::NumberSink &sink, const ElencoRighe &list) {
  if (list.gaps.size() <= 8) {
    std::array<std::int64_t, 8> numbers;
    std::size_t n = 0;
    std::uint64_t riga = list.lineBefore;
    for (const std::uint8_t *p = list.gaps.data(), *end = p + list.gaps.size(); p != end;) {
      riga += readGap(p);
      numbers[n++] = static_cast<std::int64_t>(riga);
    }
    sink.putAscending({numbers.data(), n});
  } else if (sink.measuresOnly() && list.gaps.size() > measuredInRuns) {
    measureNumbers(sink, list);
  } else {
    handOverNumbers(sink, list);
  }
}

/// The sum of the gaps from `from` to `to`, 8 bytes at a time where they
/// hold whole gaps of one or two bytes.
std::uint64_t sumOfGaps(const std::uint8_t *p, const std::uint8_t *to) {
  std::uint64_t sum = 0;
  while (p != to) {
    if (to - p >= 8) {
      std::uint64_t gaps;
      std::memcpy(&gaps, p, 8);
      if (const GapBlock block = blockOfGaps(gaps); block.numbers > 0) {
        sum += block.sum;
        p += 8;
        continue;
      }
    }
    sum += readGap(p);
  }
  return sum;
}

} // namespace

/// The size of the line list rendered as the console renders a list of
/// integers: "[", the numbers with one blank between each two, "]".
[[maybe_unused]] static std::size_t renderedListBytes(std::span<const std::uint8_t> list) {
  return console::listPieceSize(ElencoRighe{list}, {});
}

/// Renders the line list into the `renderedListBytes(list)` bytes at `out`, any
/// of the bytes up to `limit` being its to write; returns their end.
[[maybe_unused]] static char *writeList(char *out, char *limit,
                                        std::span<const std::uint8_t> list) {
  return console::formatListPieceTo({out, limit}, ElencoRighe{list}, {});
}

namespace {

/// A stretch of a long line list: its gaps, the number before its first, and
/// where its piece of the list's text begins, counted from the "[".
struct StretchStart {
  std::size_t gapOffset;
  std::uint64_t lineBefore;
  std::size_t outOffset;
};

} // namespace

/// What one walk along a stretch of gaps finds out, before the number
/// before the stretch is known: the sum of its gaps, how many they are, and
/// the first of them. The numbers lie between the first and the last, so
/// once the number before is known, so is the stretch's rendered size,
/// unless the two differ in digits.
struct StretchSum {
  std::uint64_t gaps = 0;
  std::uint64_t numbers = 0;
  std::uint64_t firstGap = 0;
};

/// The stretch of gaps from `from` to `to`, which holds at least one.
static StretchSum sumStretch(const std::uint8_t *from, const std::uint8_t *to) {
  StretchSum sum;
  sum.gaps = sumOfGaps(from, to);
  const std::uint8_t *p = from;
  sum.firstGap = readGap(p);
  // A gap ends at each byte below 0x80.
  constexpr std::uint64_t topBits = 0x8080'8080'8080'8080;
  for (p = from; to - p >= 8; p += 8)
    sum.numbers += static_cast<unsigned>(
        std::popcount(~loadNative(reinterpret_cast<const char *>(p)) & topBits));
  for (; p < to; ++p)
    sum.numbers += *p < 0x80 ? 1 : 0;
  return sum;
}

/// Where stretch `k` of the `count` stretches of a list stands in it.
static console::ListPiece pieceAt(std::size_t k, std::size_t count) {
  // Every stretch holds numbers, so those before the first have some.
  return {k == 0, k + 1 == count, k > 0};
}

/// Gives each of `starts` (as `cutAtGaps` cuts them, and `sums[k]` the sum
/// of stretch k) the number before it and where its piece of the list's
/// text begins. Numbers that all have one width give the size of their
/// piece from their count; only a stretch whose numbers change width is
/// walked again here, and the numbers of a line change width once a power
/// of ten at most.
static void placeStretches(std::span<const std::uint8_t> list, std::span<const StretchSum> sums,
                           std::vector<StretchStart> &starts) {
  const std::size_t count = starts.size() - 1;
  for (std::size_t k = 0; k < count; ++k) {
    const StretchSum &sum = sums[k];
    const std::uint64_t lineBefore = starts[k].lineBefore;
    const auto low = static_cast<std::int64_t>(lineBefore + sum.firstGap);
    const auto high = static_cast<std::int64_t>(lineBefore + sum.gaps);
    const console::ListPiece piece = pieceAt(k, count);
    std::uint64_t bytes;
    if (high <= console::NumberSink::sameWidthUpTo(low)) {
      // Each number after a blank, the list's first after its "[" instead.
      bytes = sum.numbers * (console::formattedSize("%d", low) + 1) + (piece.closes ? 1 : 0);
    } else {
      const ElencoRighe stretch{
          list.subspan(starts[k].gapOffset, starts[k + 1].gapOffset - starts[k].gapOffset),
          lineBefore};
      bytes = console::listPieceSize(stretch, piece);
    }
    starts[k + 1].lineBefore = lineBefore + sum.gaps;
    starts[k + 1].outOffset = starts[k].outOffset + static_cast<std::size_t>(bytes);
  }
}

/// Cuts the line list into stretches of about `gapBytes` bytes each, every
/// one starting where a gap does, into `stretchStarts` (their offsets
/// only), with one more at the end.
static void cutAtGaps(std::span<const std::uint8_t> list, std::size_t gapBytes,
                      std::vector<StretchStart> &stretchStarts) {
  stretchStarts.assign(1, {0, 0, 0});
  for (std::size_t at = gapBytes; at < list.size(); at += gapBytes) {
    // A gap's last byte is the one below 0x80.
    std::size_t start = at;
    while (start < list.size() && list[start - 1] >= 0x80)
      ++start;
    if (start < list.size() && start > stretchStarts.back().gapOffset)
      stretchStarts.push_back({start, 0, 0});
  }
  stretchStarts.push_back({list.size(), 0, 0});
}

/// The size of the report line of `voce`: "%s: %v\n" filled with the word
/// and its line list.
static std::size_t reportLineBytes(const Voce &voce) {
  return console::formattedSize("%s: %v\n", voce.parola(), ElencoRighe{voce.lineList()});
}

/// Writes what a report line holds before its list: the word, ":" and a
/// blank; returns the end.
static char *writeLinePrefix(char *out, const Voce &voce) {
  return console::formatTo({out, voce.wordSize() + 2}, "%s: ", voce.parola());
}

/// Renders the report line of `voce`, its line feed too, at `out`, any of
/// the bytes up to `limit` being its to write; returns the end.
static char *writeReportLine(char *out, char *limit, const Voce &voce) {
  return console::formatTo({out, limit}, "%s: %v\n", voce.parola(), ElencoRighe{voce.lineList()});
}

namespace {

/// Report lines rendered ahead, for the writing thread: short lines one
/// after the other in `text`, or one long line in `longLine`, pages of its
/// own that the threads rendering it fault in side by side, with no fill
/// before and straight back to the system after. Each line ends with its
/// line feed.
struct Chunk {
  std::string text;
  PageRegion longLine;
  std::size_t bytes = 0;    // the lines' size, line feeds included
  bool aheadOfTurn = false; // a long line rendered before its range's turn

  bool isLong() const { return longLine.data() != nullptr; }
  std::string_view lines() const {
    return isLong() ? std::string_view(longLine.as<char>(), bytes) : std::string_view(text);
  }
};

} // namespace

/// Hands the lines of `chunk` to standard output, one write request per line.
/// They are rendered whole, line feeds and all, so they go out as they lie,
/// with no pattern to fill and no copy, and a chunk's many short lines under
/// one taking of the library's lock for writing. A long line's chunk is that
/// one line, whose end is known: looking for it took the writing thread
/// through every byte of the line again.
static void writeChunk(Chunk &chunk) {
  if (chunk.isLong())
    console::printFormatted(chunk.lines());
  else
    console::printLines(chunk.lines());
}

/// Lines of this size or more are rendered one to a chunk; the others are
/// gathered into chunks of up to this size.
constexpr std::size_t longLineBytes = 64 * 1024;

/// Renders the report lines of `voci`, in order, as chunks: each chunk of
/// short lines has its size go to `reserve` before it is rendered, which
/// gives back a string to render it into, and every chunk goes to
/// `deliver`; a long line's chunk is made by `renderLong(voce)`. A chunk's
/// lines are measured and then rendered while their entries and lists are
/// still at hand, those of the words a few places on asked for early. A list
/// of `longLineBytes` of gaps or more makes a long line whatever it holds
/// (no number takes fewer bytes rendered, with its blank, than its gap
/// does), so it is not measured here: `renderLong` walks it anyway.
template <typename Reserve, typename Deliver, typename RenderLong>
static void renderLines(std::span<const Voce *const> voci, std::vector<std::size_t> &sizes,
                        Reserve reserve, Deliver deliver, RenderLong renderLong) {
  constexpr std::size_t lookAhead = 8;
  const auto measure = [&](std::size_t k) {
    if (k + lookAhead < voci.size())
      __builtin_prefetch(voci[k + lookAhead]);
    if (k + lookAhead / 2 < voci.size())
      __builtin_prefetch(voci[k + lookAhead / 2]->lineList().data());
    if (voci[k]->listBytes() >= longLineBytes)
      return longLineBytes;
    return reportLineBytes(*voci[k]);
  };
  for (std::size_t i = 0; i < voci.size();) {
    const std::size_t first = measure(i);
    if (first >= longLineBytes) {
      deliver(renderLong(*voci[i]));
      ++i;
      continue;
    }
    Chunk chunk;
    sizes.assign(1, first);
    chunk.bytes = first;
    for (std::size_t k = i + 1; k < voci.size(); ++k) {
      const std::size_t bytes = measure(k);
      if (bytes >= longLineBytes || chunk.bytes + bytes > longLineBytes)
        break;
      sizes.push_back(bytes);
      chunk.bytes += bytes;
    }
    chunk.text = reserve(chunk.bytes);
    chunk.text.resize(chunk.bytes);
    char *out = chunk.text.data();
    for (const std::size_t end = i + sizes.size(); i < end; ++i)
      out = writeReportLine(out, chunk.text.data() + chunk.bytes, *voci[i]);
    deliver(std::move(chunk));
  }
}

namespace {

/// The report on the team: the sorted parts cut into ranges of words by
/// splitters sampled from them; workers take the ranges in order, merge each
/// range's words from all parts and render its lines, and the calling thread
/// writes them, range after range. The lines rendered and not yet written stay
/// under `maxHeadInFlight` bytes for the range being written,
/// `maxAheadInFlight` for the short lines of the ranges after it and
/// `maxLongAheadInFlight` for their long lines: a range is begun only while it
/// is among the next `4 * workers` (192 at most) to be written, each of those
/// has an even share of the room for short lines, and the room for long lines
/// goes to the waiting range nearest the writer. The range being written may
/// always render its next chunk once its chunks before are out. So the writer
/// never waits on a range that waits for it, no range ahead takes the room of
/// one nearer the writer, a renderer that waits for room is woken when its
/// range comes to be written or when room for long lines is left, and one long
/// line beyond the bounds is the most there can be.
class ReportPipeline : public Pipeline {
public:
  static constexpr std::size_t maxHeadInFlight = std::size_t{1} << 20;
  // A range of short lines that its share cannot hold whole renders the rest
  // only once it is written, by one thread, which is then no faster than
  // the writer: with 3 MiB, ten million short lines waited so for a tenth
  // of the time of their writes. And the writer goes through the ranges
  // begun ahead of it in a millisecond or two: with 6 MiB, the ranges of
  // a text's long lines were begun too late to be rendered by the time it
  // came to them, and it waited for a third of its time on the prose.
  static constexpr std::size_t maxAheadInFlight = std::size_t{12} << 20;
  static constexpr std::size_t maxLongAheadInFlight = std::size_t{4} << 20;

  /// An entry of a sorted part that may split the ranges, and the weight of
  /// the part's entries after the part's sample before it (or its start),
  /// up to it.
  struct Sample {
    const Voce *voce;
    std::uint64_t weightBefore;
  };

  /// The most ranges the words are cut into, and how many samples each of
  /// `partCount` parts gives for them: about four a range.
  static std::size_t maxRanges(std::size_t workers) { return 128 * workers; }
  static std::size_t samplesPerPart(std::size_t workers, std::size_t partCount) {
    return (4 * maxRanges(workers) + partCount - 1) / partCount;
  }

  /// `count` samples of `voci`: evenly spaced, and each
  /// weighed by what renders from the stretch of entries before it, and a
  /// last one, with no entry, for the stretch after them all. A stretch is
  /// weighed by about the most its report lines can take (the gaps of a
  /// frequent word take a byte each where its numbers take up to 8 and a
  /// blank; a rare word's gaps take more bytes and less than 8 each), since
  /// a few words of a large file can make most of its report.
  static std::vector<Sample> samplesOf(std::span<const Voce *const> voci, std::size_t count) {
    std::vector<Sample> samples;
    samples.reserve(count);
    std::size_t i = 0;
    for (std::size_t k = 1; k <= count; ++k) {
      const std::size_t end = k == count ? voci.size() : k * voci.size() / count;
      std::uint64_t weight = 0;
      for (; i < end; ++i)
        weight += voci[i]->wordSize() + 4 + 8 * voci[i]->listBytes();
      samples.push_back({k == count || end == voci.size() ? nullptr : voci[end], weight});
    }
    return samples;
  }

  /// `samples[p]` are `samplesOf` part `p`.
  ReportPipeline(std::span<const SortedPart> parts, std::span<const std::vector<Sample>> samples,
                 std::size_t workers)
      : workers_(workers) {
    // The splitters: the samples, in the words' order, at which the weight
    // of the samples before them all passes each range's share. Each part
    // is a random share of the words, so the weight before a sample is near
    // that of all the entries before its word.
    std::vector<Sample> all;
    std::uint64_t total = 0;
    for (const std::vector<Sample> &partSamples : samples)
      for (const Sample &sample : partSamples) {
        total += sample.weightBefore;
        if (sample.voce != nullptr)
          all.push_back(sample);
      }
    if (total == 0)
      return;
    // Four ranges a worker, but no share smaller than a chunk.
    rangesAhead_ = std::min(4 * workers, maxAheadInFlight / longLineBytes);
    aheadShare_ = maxAheadInFlight / rangesAhead_;
    // Ranges of half a share or so: rendered whole while they wait for the
    // writer, so that the range being written is soon done and the ranges
    // after it keep every worker busy.
    const auto rangeCount = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(total / (aheadShare_ / 2), 1, maxRanges(workers)));
    std::sort(all.begin(), all.end(),
              [](const Sample &a, const Sample &b) { return precedes(a.voce, b.voce); });
    std::vector<const Voce *> splitters;
    std::uint64_t before = 0;
    for (const Sample &sample : all) {
      before += sample.weightBefore;
      if (splitters.size() + 1 < rangeCount &&
          before >= total / rangeCount * (splitters.size() + 1) &&
          (splitters.empty() || precedes(splitters.back(), sample.voce)))
        splitters.push_back(sample.voce);
    }
    ranges_ = std::vector<Range>(splitters.size() + 1);
    for (Range &range : ranges_)
      range.parts.resize(parts.size());
    rangeWakes_ = std::make_unique<std::condition_variable[]>(ranges_.size());
    splitters_ = std::move(splitters);
  }

  /// Cuts the sorted part `p` of `parts` at the splitters, into its words of
  /// each range: by the worker that owns the part, once the pipeline is
  /// made and before it renders. A search per range and part, each through
  /// entries that the cache no longer holds, took tens of milliseconds on
  /// one thread for ten million words.
  void cutPart(std::span<const SortedPart> parts, std::size_t p) {
    if (ranges_.empty())
      return;
    const std::span<const Voce *const> voci = parts[p].voci();
    std::size_t start = 0;
    for (std::size_t r = 0; r < ranges_.size(); ++r) {
      std::size_t end = voci.size();
      if (r < splitters_.size())
        end = static_cast<std::size_t>(
            std::lower_bound(voci.begin() + static_cast<std::ptrdiff_t>(start), voci.end(),
                             splitters_[r], precedes) -
            voci.begin());
      ranges_[r].parts[p] = voci.subspan(start, end - start);
      start = end;
    }
  }

  /// A worker's side: ranges, in order, until none is left.
  void render() {
    std::vector<const Voce *> voci;
    std::vector<std::size_t> sizes;
    std::vector<StretchStart> stretchStarts;
    std::vector<StretchSum> stretchSums;
    std::vector<std::pair<std::uint64_t, const Voce *>> prefixes;
    try {
      for (;;) {
        std::size_t r;
        {
          std::unique_lock<std::mutex> lock(mutex_);
          for (;;) {
            if (stopped_)
              return;
            if (nextRange_ == ranges_.size()) {
              // No range is left to take: stretches of the others' long
              // lines, until every range is done.
              while (!stopped_ && rangesDone_ < ranges_.size())
                if (!helpWithStretch(lock))
                  helpersWake_.wait(lock);
              return;
            }
            if (nextRange_ < head_ + rangesAhead_)
              break;
            // The next range is too far ahead of the writer: stretches of
            // long lines meanwhile, until the writer is done with one more.
            if (!helpWithStretch(lock))
              helpersWake_.wait(lock);
          }
          r = nextRange_++;
        }
        Range &range = ranges_[r];
        voci.clear();
        for (const std::span<const Voce *const> part : range.parts)
          voci.insert(voci.end(), part.begin(), part.end());
        sortEntries(voci, prefixes);
        renderLines(
            voci, sizes, [&](std::size_t bytes) { return reserveRoom(r, bytes); },
            [&](Chunk &&chunk) {
              bool forTheWriter;
              {
                const std::lock_guard<std::mutex> lock(mutex_);
                range.ready.push_back(std::move(chunk));
                forTheWriter = r == head_;
              }
              // The writer waits only for the range it writes, and looks at
              // the next one's chunks before it waits for them.
              if (forTheWriter)
                writerWake_.notify_one();
            },
            [&](const Voce &voce) {
              return renderInStretches(r, voce, stretchStarts, stretchSums);
            });
        bool allDone;
        bool forTheWriter;
        {
          const std::lock_guard<std::mutex> lock(mutex_);
          range.done = true;
          allDone = ++rangesDone_ == ranges_.size();
          forTheWriter = r == head_;
        }
        if (forTheWriter)
          writerWake_.notify_one();
        if (allDone)
          helpersWake_.notify_all();
      }
    } catch (const Interrupted &) {
    } catch (...) {
      stopAll();
    }
  }

  /// The writing thread's side: every range's chunks, in order, to `sink`.
  template <typename Sink> void writeInOrder(Sink sink) {
    try {
      for (std::size_t r = 0; r < ranges_.size(); ++r) {
        Range &range = ranges_[r];
        for (;;) {
          std::unique_lock<std::mutex> lock(mutex_);
          writerWake_.wait(lock, [&] { return stopped_ || !range.ready.empty() || range.done; });
          if (stopped_)
            return;
          if (range.ready.empty())
            break;
          Chunk chunk = std::move(range.ready.front());
          range.ready.pop_front();
          lock.unlock();
          const std::size_t bytes = chunk.bytes;
          sink(chunk);
          const bool longLine = chunk.isLong();
          const bool aheadOfTurn = chunk.aheadOfTurn;
          lock.lock();
          // A long line's pages go round again too, or back to the system
          // from a renderer: giving them back takes this thread longer than
          // writing them.
          if (longLine)
            spareLongLines_.push_back(std::move(chunk.longLine));
          // The strings of short lines go round again, rather than back to
          // the heap of the thread that made them, which would want its lock.
          if (!longLine &&
              spareStrings_.size() < (maxHeadInFlight + maxAheadInFlight) / longLineBytes)
            spareStrings_.push_back(std::move(chunk.text));
          range.inFlight -= bytes;
          if (aheadOfTurn) {
            longAheadInFlight_ -= bytes;
            wakeNearestWaitingForLongRoom();
          }
          // Waking the renderers costs this thread more than writing a few
          // lines: only once the range being written has half its room
          // free, since the ranges after it wait for it to be done anyway.
          const bool wakeHeadRenderer =
              waitingForRoom_ > 0 && 2 * range.inFlight <= maxHeadInFlight;
          lock.unlock();
          if (wakeHeadRenderer)
            rangeWakes_[r].notify_one();
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        head_ = r + 1;
        // The one range whose room this frees; and the renderers that wait
        // to begin a range, all at once when half the ranges begun ahead
        // are written, rather than one a range: a wake costs this thread
        // more than a range of short lines. The ranges begun ahead of the
        // writer keep it busy meanwhile, and if none is, they are woken.
        if (head_ < ranges_.size())
          rangeWakes_[head_].notify_one();
        if (head_ >= nextRange_ ||
            head_ - helpersWokenAt_ >= std::max<std::size_t>(rangesAhead_ / 2, 1)) {
          helpersWokenAt_ = head_;
          helpersWake_.notify_all();
        }
      }
    } catch (...) {
      stopAll();
    }
  }

private:
  struct Range {
    std::vector<std::span<const Voce *const>> parts; // its words in each part
    std::deque<Chunk> ready;                         // rendered, not yet taken by the writer
    std::size_t inFlight = 0;                        // its bytes rendered and not yet written
    bool done = false;                               // all its chunks are in `ready` or out
    bool waitingForLongRoom = false;
  };
  struct Interrupted {}; // thrown out of a renderer once the work has stopped

  // Waits for room for `bytes` of range `r`, rendering stretches of long
  // lines meanwhile; gives back a string that a chunk written has left.
  std::string reserveRoom(std::size_t r, std::size_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto hasRoom = [&] {
      if (stopped_)
        return true;
      const std::size_t own = ranges_[r].inFlight;
      if (r == head_)
        return own == 0 || own + bytes <= maxHeadInFlight;
      return own + bytes <= aheadShare_;
    };
    ++waitingForRoom_;
    while (!hasRoom())
      if (!helpWithStretch(lock))
        rangeWakes_[r].wait(lock);
    --waitingForRoom_;
    if (stopped_)
      throw Interrupted{};
    ranges_[r].inFlight += bytes;
    if (bytes >= longLineBytes || spareStrings_.empty())
      return {};
    std::string spare = std::move(spareStrings_.back());
    spareStrings_.pop_back();
    return spare;
  }

  // Waits for room for a long line of `bytes` of range `r`: the range's own
  // once it is being written and its chunks before are out, or before then
  // room of its own for long lines ahead, which goes to the range nearest
  // the writer among those that wait for it. True for the latter.
  bool reserveLongRoom(std::size_t r, std::size_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    Range &range = ranges_[r];
    range.waitingForLongRoom = true;
    ++waitingForRoom_;
    bool aheadOfTurn = false;
    for (;;) {
      if (stopped_)
        break;
      if (r == head_ && (range.inFlight == 0 || range.inFlight + bytes <= maxHeadInFlight))
        break;
      if (r != head_ && longAheadInFlight_ + bytes <= maxLongAheadInFlight &&
          nearestWaitingForLongRoom() == r) {
        aheadOfTurn = true;
        break;
      }
      if (!helpWithStretch(lock))
        rangeWakes_[r].wait(lock);
    }
    --waitingForRoom_;
    range.waitingForLongRoom = false;
    if (stopped_)
      throw Interrupted{};
    range.inFlight += bytes;
    if (aheadOfTurn) {
      longAheadInFlight_ += bytes;
      wakeNearestWaitingForLongRoom(); // the room left may do for it
    }
    return aheadOfTurn;
  }

  // The range after the head nearest to it whose renderer waits for room
  // for a long line, or none (SIZE_MAX). Under the lock.
  std::size_t nearestWaitingForLongRoom() const {
    for (std::size_t k = head_ + 1; k < nextRange_; ++k)
      if (ranges_[k].waitingForLongRoom)
        return k;
    return SIZE_MAX;
  }

  void wakeNearestWaitingForLongRoom() {
    if (const std::size_t k = nearestWaitingForLongRoom(); k != SIZE_MAX)
      rangeWakes_[k].notify_one();
  }

  // A long line's list is cut into stretches of about this many bytes of
  // gaps, which whichever renderers are free take: first to add up each
  // one's gaps, which gives the number before each and where each goes
  // (only a stretch across a power of ten is walked again for that); then
  // to render each into its own bytes of the line. So no thread walks a
  // long list alone.
  static constexpr std::size_t gapBytesPerStretch = 4 * 1024;

  enum class StretchTask { addGaps, render };

  struct Stretch {
    StretchTask task;
    const std::uint8_t *from;
    const std::uint8_t *to;
    std::uint64_t lineBefore; // the number before its first
    char *out;                // where it is rendered, up to `end`
    char *end;
    console::ListPiece piece;      // which ends of the list it holds
    StretchSum *sum;               // of adding up
    std::size_t *stretchesLeft;    // the line's stretches not yet done
    std::condition_variable *wake; // of the renderer that waits for them
  };

  static void doStretch(const Stretch &stretch) {
    switch (stretch.task) {
    case StretchTask::addGaps:
      *stretch.sum = sumStretch(stretch.from, stretch.to);
      break;
    case StretchTask::render:
      console::formatListPieceTo({stretch.out, stretch.end},
                                 ElencoRighe{{stretch.from, stretch.to}, stretch.lineBefore},
                                 stretch.piece);
      break;
    }
  }

  // Does `task` for every stretch in `stretchStarts` (and one more at the
  // end), of range `r`'s `list`, rendering at `out`, the sums in
  // `sums`: by this thread alone for one stretch, else with the
  // stretches offered to the other renderers, this one taking them too.
  void doStretches(StretchTask task, std::size_t r, std::span<const std::uint8_t> list,
                   const std::vector<StretchStart> &stretchStarts, char *out,
                   std::vector<StretchSum> &sums) {
    const std::size_t n = stretchStarts.size() - 1;
    sums.resize(n);
    const auto stretch = [&](std::size_t k, std::size_t *left) {
      return Stretch{task,
                     list.data() + stretchStarts[k].gapOffset,
                     list.data() + stretchStarts[k + 1].gapOffset,
                     stretchStarts[k].lineBefore,
                     out + stretchStarts[k].outOffset,
                     out + stretchStarts[k + 1].outOffset,
                     pieceAt(k, n),
                     &sums[k],
                     left,
                     &rangeWakes_[r]};
    };
    if (n == 1) {
      doStretch(stretch(0, nullptr));
      return;
    }
    std::size_t stretchesLeft = n;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      for (std::size_t k = 0; k < n; ++k)
        stretches_.push_back(stretch(k, &stretchesLeft));
      wakeRenderers();
    }
    // Past the lock the other renderers count the stretches down: only the
    // answer taken before is this thread's to read.
    helpersWake_.notify_all();
    std::unique_lock<std::mutex> lock(mutex_);
    while (stretchesLeft > 0)
      if (!helpWithStretch(lock))
        rangeWakes_[r].wait(lock);
  }

  // Renders the report line of `voce`, of range `r`, once there is room
  // for it, and returns its chunk: its list in stretches, added up and
  // rendered by whichever renderers are free.
  Chunk renderInStretches(std::size_t r, const Voce &voce, std::vector<StretchStart> &stretchStarts,
                          std::vector<StretchSum> &sums) {
    const std::span<const std::uint8_t> list = voce.lineList();
    cutAtGaps(list, gapBytesPerStretch, stretchStarts);
    doStretches(StretchTask::addGaps, r, list, stretchStarts, nullptr, sums);
    placeStretches(list, sums, stretchStarts);
    // The word and ": ", the pieces of the list one after the other, and
    // the line feed: "%s: %v\n".
    const std::size_t listBytes = stretchStarts.back().outOffset;
    const std::size_t bytes = voce.wordSize() + 2 + listBytes + 1;
    const bool aheadOfTurn = reserveLongRoom(r, bytes);
    Chunk chunk = longLineChunkFor(bytes);
    chunk.aheadOfTurn = aheadOfTurn;
    char *const out = writeLinePrefix(chunk.longLine.as<char>(), voce);
    doStretches(StretchTask::render, r, list, stretchStarts, out, sums);
    out[listBytes] = '\n';
    return chunk;
  }

  // A long line's chunk of `bytes`, in the region of a long line written
  // before when one is large enough and no more than twice as large: its
  // pages are there already, and every byte of the line is written anew.
  // Else a new region. No more than `keptLongLines` regions written wait
  // for a line; the oldest others go back to the system here, on a
  // renderer, before the new region is made, so that the regions kept and
  // the lines in flight stay within their bounds.
  Chunk longLineChunkFor(std::size_t bytes) {
    static constexpr std::size_t keptLongLines = 2;
    Chunk chunk;
    chunk.bytes = bytes;
    std::vector<PageRegion> unkept;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      auto fit = spareLongLines_.end();
      for (auto spare = spareLongLines_.begin(); spare != spareLongLines_.end(); ++spare)
        if (spare->size() >= bytes && spare->size() / 2 <= roundUpToPages(bytes) &&
            (fit == spareLongLines_.end() || spare->size() < fit->size()))
          fit = spare;
      if (fit != spareLongLines_.end()) {
        chunk.longLine = std::move(*fit);
        spareLongLines_.erase(fit);
      }
      if (spareLongLines_.size() > keptLongLines) {
        const auto oldest = spareLongLines_.end() - static_cast<std::ptrdiff_t>(keptLongLines);
        std::move(spareLongLines_.begin(), oldest, std::back_inserter(unkept));
        spareLongLines_.erase(spareLongLines_.begin(), oldest);
      }
    }
    unkept.clear();
    if (!chunk.isLong())
      chunk.longLine = PageRegion(bytes);
    return chunk;
  }

  // Does some of the stretches waiting, the first in line, with `lock` let
  // go meanwhile; false when there is none. A share of them, so that a long
  // line's many stretches cost fewer turns of the lock, which every renderer
  // wants, and still every free renderer gets some.
  bool helpWithStretch(std::unique_lock<std::mutex> &lock) {
    if (stretches_.empty())
      return false;
    constexpr std::size_t mostTaken = 8;
    std::array<Stretch, mostTaken> taken;
    const std::size_t count =
        std::clamp<std::size_t>(stretches_.size() / (workers_ + 1), 1, mostTaken);
    for (std::size_t k = 0; k < count; ++k) {
      taken[k] = stretches_.front();
      stretches_.pop_front();
    }
    lock.unlock();
    for (std::size_t k = 0; k < count; ++k)
      doStretch(taken[k]);
    lock.lock();
    for (std::size_t k = 0; k < count; ++k)
      if (--*taken[k].stretchesLeft == 0)
        taken[k].wake->notify_one();
    return true;
  }

  // Wakes the renderers of the ranges under way that may wait, each on its
  // own range's condition, so that the writer wakes only the one it means.
  // Under the lock.
  void wakeRenderers() {
    for (std::size_t k = head_; k < nextRange_; ++k)
      rangeWakes_[k].notify_one();
  }

  void stopAll() {
    stop([this] {
      wakeRenderers();
      writerWake_.notify_all();
      helpersWake_.notify_all();
    });
  }

  const std::size_t workers_;
  std::vector<const Voce *> splitters_; // the first word of each range after the first
  std::vector<Range> ranges_;
  std::condition_variable writerWake_;
  std::unique_ptr<std::condition_variable[]> rangeWakes_; // one for each range's renderer
  std::condition_variable helpersWake_;    // have no range left, and wait for stretches
  std::size_t nextRange_ = 0;              // the next range to render
  std::size_t head_ = 0;                   // the range being written
  std::size_t helpersWokenAt_ = 0;         // the head when the writer last woke the helpers
  std::size_t rangesAhead_ = 0;            // the most ranges begun, from the head on
  std::size_t aheadShare_ = 0;             // the room of each range but the head
  std::size_t longAheadInFlight_ = 0;      // long lines rendered before their turn
  std::size_t waitingForRoom_ = 0;         // renderers waiting for room
  std::size_t rangesDone_ = 0;             // ranges all rendered
  std::deque<Stretch> stretches_;          // of long lines, for any renderer
  std::vector<std::string> spareStrings_;  // strings of chunks written, for others
  std::vector<PageRegion> spareLongLines_; // regions of long lines written, for others
};

} // namespace

/// Turns the index into its sorted parts and hands its report lines, in
/// order, to `sink`: on the team, or without one on the calling thread, a
/// chunk at a time.
template <typename Hash, typename Sink>
static void stampaIndice(Indice<Hash> indice, WorkerTeam &team, Sink sink) {
  std::vector<SortedPart> parts(indice.partCount());
  if (team.size() == 0) {
    parts[0] = std::move(indice.part(0)).sorted();
    std::vector<std::size_t> sizes;
    std::string spare;
    // The long lines go one after the other through one region, made as
    // large as the longest so far: its pages stay, where a region for each
    // line took a fault and a page of zeros for each of its pages.
    PageRegion spareLong;
    renderLines(
        parts[0].voci(), sizes, [&](std::size_t) { return std::move(spare); },
        [&](Chunk &&chunk) {
          sink(chunk);
          if (chunk.isLong())
            spareLong = std::move(chunk.longLine);
          else
            spare = std::move(chunk.text);
        },
        [&](const Voce &voce) {
          Chunk chunk;
          chunk.bytes = reportLineBytes(voce);
          chunk.longLine = std::move(spareLong);
          if (chunk.longLine.size() == 0)
            chunk.longLine = PageRegion(chunk.bytes);
          else if (chunk.longLine.size() < chunk.bytes)
            chunk.longLine.resize(chunk.bytes);
          char *const limit = chunk.longLine.as<char>() + chunk.bytes;
          writeReportLine(chunk.longLine.as<char>(), limit, voce);
          return chunk;
        });
    return;
  }
  team.start([&](std::size_t part) { parts[part] = std::move(indice.part(part)).sorted(); });
  team.wait();
  std::vector<std::vector<ReportPipeline::Sample>> samples(parts.size());
  team.start([&](std::size_t part) {
    samples[part] = ReportPipeline::samplesOf(
        parts[part].voci(), ReportPipeline::samplesPerPart(team.size(), parts.size()));
  });
  team.wait();
  ReportPipeline report(parts, samples, team.size());
  team.start([&](std::size_t part) { report.cutPart(parts, part); });
  team.wait();
  team.start([&](std::size_t) { report.render(); });
  report.writeInOrder(sink);
  team.wait();
  report.rethrowFailure();
}

// --- Look-ups ----------------------------------------------------------------

/// The line list of a look-up's answer: the word's, or an empty one when
/// the word is not in the index.
static ElencoRighe righeDi(const Voce *voce) {
  return ElencoRighe{voce == nullptr ? std::span<const std::uint8_t>() : voce->lineList()};
}

/// Answers the requests on standard input, pairs of tokens, each pair a "?"
/// and the word to look up, until the input ends.
template <typename Hash> static void rispondiRichieste(Indice<Hash> &indice) {
  std::string operation;
  std::string parola;
  // A failure to read ends the requests as the end of the input does: it
  // would come back at every read (standard input a directory, say). The
  // pair under way is dropped and the run goes on with the report.
  while (!console::inputEnded(console::readTokens(operation, parola))) {
    if (operation != "?") {
      console::printLine("richiesta non valida:", operation, parola);
      continue;
    }
    console::printLine("parola:", parola);
    console::printLine("righe", righeDi(indice.find(parola)));
  }
}

// --- main --------------------------------------------------------------------

#ifdef INDICERIGHE_DEGENERATE_HASH
using ProgramHash = DegenerateHash;
static ProgramHash programHash() { return {}; }
#else
using ProgramHash = KeyedHash;
static ProgramHash programHash() { return {drawHashKeys()}; }
#endif

/// The answer to a look-up is a string as long as the word's report line,
/// tens of megabytes at most: it must come from the system and go back to
/// it, whatever sizes the heap has seen freed before, or the heap may keep
/// it for the report's peak.
static void takeLongLinesFromTheSystem() { ::mallopt(M_MMAP_THRESHOLD, 256 * 1024); }

/// Gives the calling thread a table of descriptors of its own, a copy of
/// the one it shares with the workers, which never read or write a file.
/// The system counts a reference on every read and write through a shared
/// table; one write request per report line makes that a sixth of the time
/// of a report of short lines. Without it (the system refuses), the same
/// bytes go out all the same.
static void keepDescriptorsToThisThread() { static_cast<void>(::unshare(CLONE_FILES)); }

int main(int argc, char *argv[]) {
  if (argc != 2) {
    console::printLine("Fornire un nome di file");
    return 0;
  }
  const console::OwnedFile file = console::OwnedFile::openForReading(argv[1]);
  if (!file.isOpen()) {
    console::printLine("File non accessibile");
    return 0;
  }
  takeLongLinesFromTheSystem();
  WorkerTeam team(workersWanted(file.fd()));
  if (team.size() > 0)
    keepDescriptorsToThisThread();
  // One part for each worker, or one for the calling thread alone.
  Indice<ProgramHash> indice(programHash(), std::max<std::size_t>(team.size(), 1));
  indicizza(file.fd(), indice, team);
  console::printLine("RICERCHE");
  rispondiRichieste(indice);
  console::printLine("TESTO");
  stampaIndice(std::move(indice), team, writeChunk);
  return 0;
} // the file is closed here; the result of the close does not matter
