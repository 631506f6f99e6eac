// The table: a keyed hash map from a word to its entry, by open addressing
// under bounds that hold whatever the hash does (`WordTable`, its entries in
// an `EntryArena`), the index cut into parts (`Indice`), and the sorted part.
#ifndef INDICERIGHE_TABLE_H
#define INDICERIGHE_TABLE_H

#include "indicerighe/line_list.h"
#include "indicerighe/memory.h"
#include "indicerighe/word_hash.h"
#include "indicerighe/words.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace indicerighe {

/// A word to enter or look up, followed by `wordPadding` readable bytes.
struct LookupKey {
  const char *data;
  std::size_t size;
  std::uint64_t leadingBytes; // its first 8 bytes, zeros after a shorter word
  std::uint64_t hash;
};

inline LookupKey makeLookupKey(const char *data, std::size_t size, std::uint64_t hash) {
  return {data, size, keepFirstBytes(loadNative(data), size), hash};
}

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
    const BlockArena::Location location = blocks_.take(Voce::bytesFor(parola.size()), wordPadding);
    auto *const voce = reinterpret_cast<Voce *>(blocks_.at(location));
    voce->info = parola.size();
    std::memcpy(voce + 1, parola.data(), parola.size());
    return refOf(location);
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
  static constexpr unsigned offsetBits = 16; // the 8-byte places of a block
  static_assert(BlockArena::blockBytes / 8 == std::size_t{1} << offsetBits);
  // The largest entry, and the bytes readable after it, fit in a block, so
  // that every entry lies whole within the bytes of its block that the walk
  // above goes through.
  static_assert(Voce::bytesFor(maxWordBytes) + wordPadding <= BlockArena::blockBytes);

  static EntryRef refOf(BlockArena::Location location) {
    return static_cast<EntryRef>((location.block + 1) << offsetBits | location.offset / 8);
  }

  // Past 2^16 - 1 blocks, 32 GiB of entries, a reference cannot name a block.
  BlockArena blocks_{(std::size_t{1} << (32 - offsetBits)) - 1};
};

/// A word's first 8 bytes made into a number that orders like them. An entry
/// holds zeros after its word, so a word that is a prefix of another has the
/// smaller number, or the same.
inline std::uint64_t orderedPrefix(const Voce *voce) {
  const std::uint64_t prefix = loadNative(voce->wordData());
  if constexpr (std::endian::native == std::endian::little)
    return __builtin_bswap64(prefix);
  else
    return prefix;
}

/// Ascending byte order of the words, bytes compared as unsigned values, a
/// word that is a prefix of another first: by their first 8 bytes, which
/// settle most pairs, then whole.
inline bool precedes(const Voce *a, const Voce *b) {
  const std::uint64_t prefixA = orderedPrefix(a);
  const std::uint64_t prefixB = orderedPrefix(b);
  if (prefixA != prefixB)
    return prefixA < prefixB;
  return a->parola() < b->parola();
}

/// Sorts `elenco` by `precedes`: up to a few tens of thousands of entries by
/// a copy of each one's first 8 bytes beside it in `prefixes`, so that most
/// comparisons read no entry; more, straight.
void sortEntries(std::span<const Voce *> elenco,
                 std::vector<std::pair<std::uint64_t, const Voce *>> &prefixes);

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
/// next key (and SipHash, whatever the first table's hash), and once the keys are used up the
/// part's words move to an ordered tree for the rest of the run. So with n distinct words in a part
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
class alignas(64) WordTable {
public:
  static constexpr std::size_t defaultMaxProbe = 512;
  static constexpr std::uint64_t probesPerLookUp = 16;

  /// `maxProbe` is smaller only in tests, to take the other routes sooner.
  explicit WordTable(const WordHash &hasher, std::size_t maxProbe = defaultMaxProbe)
      : hasher_(hasher), maxProbe_(maxProbe), cellRegion_(sizeof(Cell) * initialCapacity, true),
        capacity_(initialCapacity) {}

  /// Enters the words of `group`, hashed under the key of `generation`,
  /// in order; each must be followed by `wordPadding` readable bytes. Each word
  /// goes through four steps, each step some words behind the one before,
  /// so that what a step reads has been asked for while other words were
  /// handled: where its cell is; the entry that the cell seems to hold;
  /// where that entry's list goes on; the appending itself.
  void enter(std::span<PendingWord> group, std::size_t generation);

  /// The entry of the `n` bytes at `data` (followed by `wordPadding` readable
  /// bytes), whose hash under the key of `generation` is `hash`, or none. The
  /// look-up adds nothing, though it may make the table again, as entering
  /// does.
  const Voce *find(const char *data, std::size_t n, std::uint64_t hash, std::size_t generation);

  /// Turns the table into its part of the report, which takes all that the
  /// table held: the entries' addresses, sorted by `precedes`, go in the
  /// memory of the cells (a cell is as large as an address, or larger), and
  /// the rest of that memory goes back. The entries are first placed by
  /// their first two bytes, walked in address order, and then each group is
  /// sorted on its own; up to `smallPartEntries` are sorted at once.
  SortedPart sorted() &&;

  /// Whether the words have moved to the tree; for tests.
  bool inTree() const { return inTree_; }

private:
  static constexpr std::size_t initialCapacity = 1024;
  static constexpr std::size_t smallPartEntries = 4096;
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

  // The table made again: twice as large, under the next key (or, after the
  // last, the words moved to the tree), and from its entries alone.
  void grow();
  void rehashUnderNextKey();
  bool rebuild(std::size_t capacity);

  Cell *cells() const { return cellRegion_.as<Cell>(); }

  WordHash hasher_;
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
class Indice {
public:
  Indice(const WordHash &hasher, std::size_t parts,
         std::size_t maxProbe = WordTable::defaultMaxProbe)
      : hasher_(hasher) {
    for (std::size_t i = 0; i < parts; ++i)
      parts_.push_back(std::make_unique<WordTable>(hasher, maxProbe));
  }

  std::size_t partCount() const { return parts_.size(); }
  WordTable &part(std::size_t i) { return *parts_[i]; }

  /// The hash that chooses the part, of `n` bytes followed by `wordPadding`
  /// readable ones; for any thread, since the keys never change.
  std::uint64_t partHash(const char *data, std::size_t n) const { return hasher_(data, n, 0); }

  /// From the hash's low bits, which a part's own table uses only to tell
  /// words apart within a cell, not to place them.
  std::size_t partOf(std::uint64_t hash) const {
    return static_cast<std::size_t>((hash & 0xFFFFFFFFu) * parts_.size() >> 32);
  }

  /// The entry of `parola`, or none.
  const Voce *find(std::string_view parola);

private:
  WordHash hasher_;
  std::vector<std::unique_ptr<WordTable>> parts_;
};

} // namespace indicerighe

#endif // INDICERIGHE_TABLE_H
