#include "indicerighe/table.h"

#include <algorithm>
#include <array>
#include <new>

namespace indicerighe {

void sortEntries(std::span<const Voce *> elenco,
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

void WordTable::enter(std::span<PendingWord> group, std::size_t generation) {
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
  // The steps that only ask for memory are inlined always, or GCC may take
  // them to have no effect and drop them (see the report's `askAheadOf`).
  const auto askForCell = [&](std::size_t j) __attribute__((always_inline)) {
    __builtin_prefetch(cells() + slotFor(pendingWords[j].key.hash));
  };
  const auto askForEntry = [&](std::size_t j) {
    PendingWord &pending = pendingWords[j];
    pending.candidate = candidate(pending.key);
    __builtin_prefetch(pending.candidate);
  };
  const auto askForListEnd = [&](std::size_t j) __attribute__((always_inline)) {
    const Voce *voce = pendingWords[j].candidate;
    if (voce != nullptr && voce->sizeClass() != 0)
      __builtin_prefetch(voce->appendPoint(), 1);
  };
  // Appends word j; false when the words after it are entered already, by a
  // call of their own that looks them up again: a table made larger meanwhile
  // leaves the entries where they are, but one made under a new key, or the
  // tree, does not.
  const auto append = [&](std::size_t j) {
    const PendingWord &pending = pendingWords[j];
    ++lookUps_;
    // The entry found early may be another word with the same hash bits,
    // or none when the word came in since, a few words before.
    Voce *voce = pending.candidate;
    if (voce == nullptr || !holds(*voce, pending.key)) [[unlikely]] {
      voce = findOrAdd(pending.key);
      if (inTree_ || generation_ != current) {
        voce->append(pending.numeroRiga, lists_);
        enter(group.subspan(j + 1), current);
        return false;
      }
    }
    voce->append(pending.numeroRiga, lists_);
    return true;
  };
  // A step's index i - k * prefetchDistance wraps round, and so is not below
  // n, until the step has words to take. Only the first and the last steps
  // of a group are taken so, each where it has a word; between them, every
  // step has one, and the loop asks nothing of the bounds.
  constexpr std::size_t d = prefetchDistance;
  const auto stepsWithWords = [&](std::size_t i) {
    if (i < n)
      askForCell(i);
    if (i - d < n)
      askForEntry(i - d);
    if (i - 2 * d < n)
      askForListEnd(i - 2 * d);
    return i - 3 * d >= n || append(i - 3 * d);
  };
  std::size_t i = 0;
  for (; i < 3 * d; ++i)
    if (!stepsWithWords(i))
      return;
  for (; i < n; ++i) {
    askForCell(i);
    askForEntry(i - d);
    askForListEnd(i - 2 * d);
    if (!append(i - 3 * d))
      return;
  }
  for (; i < n + 3 * d; ++i)
    if (!stepsWithWords(i))
      return;
  if (probes_ > probeBudget())
    rehashUnderNextKey();
}

const Voce *WordTable::find(const char *data, std::size_t n, std::uint64_t hash,
                            std::size_t generation) {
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

SortedPart WordTable::sorted() && {
  static_assert(sizeof(const Voce *) <= sizeof(Cell));
  if (inTree_) {
    tree_.clear();
    cellRegion_ = PageRegion(sizeof(const Voce *) * entryCount_);
  }
  auto *const voci = cellRegion_.as<const Voce *>();
  std::vector<std::pair<std::uint64_t, const Voce *>> prefixes;
  // A few entries are sorted at once: the groups below would cost more to
  // walk than the entries to sort, and the order is the same.
  if (entryCount_ <= smallPartEntries) {
    std::size_t n = 0;
    entries_.forEachEntry([&](const Voce *voce, EntryRef) { voci[n++] = voce; });
    cellRegion_.shrinkTo(n * sizeof(const Voce *));
    capacity_ = 0;
    sortEntries(std::span(voci, n), prefixes);
    return SortedPart(std::move(cellRegion_), n, std::move(entries_), std::move(lists_));
  }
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
  for (std::size_t g = 0, start = 0; g < groups; start = groupEnds[g++])
    sortEntries(std::span(voci + start, voci + groupEnds[g]), prefixes);
  return SortedPart(std::move(cellRegion_), n, std::move(entries_), std::move(lists_));
}

// Twice as large. A step of a quarter kept the table fuller, but a part
// of millions of words then grew thirty times, each time moving all its
// cells and mapping and unmapping its table while the other parts did
// the same, and the ring of batches stood still behind it; doubling
// moves a cell about once in all, for a table between 3/8 and 3/4 full.
// The cells say where their words go, so no word is hashed or read
// again: the old table is walked in order, and for that moment both are
// there.
void WordTable::grow() {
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
void WordTable::rehashUnderNextKey() {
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
bool WordTable::rebuild(std::size_t capacity) {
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
  for (std::size_t k = seen > prefetchDistance ? seen - prefetchDistance : 0; complete && k < seen;
       ++k)
    putInCell(waiting[k % prefetchDistance]);
  return complete;
}

const Voce *Indice::find(std::string_view parola) {
  std::string padded(parola);
  padded.append(wordPadding, '\0');
  const std::uint64_t hash = partHash(padded.data(), parola.size());
  return part(partOf(hash)).find(padded.data(), parola.size(), hash, 0);
}

} // namespace indicerighe
