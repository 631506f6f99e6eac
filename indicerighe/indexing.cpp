#include "indicerighe/indexing.h"

#include "console/console.h"
#include "indicerighe/line_list.h"
#include "indicerighe/memory.h"
#include "indicerighe/words.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__) && !defined(INDICERIGHE_PORTABLE_COPY)
#include <emmintrin.h> // SSE2, part of every x86-64 processor: stores that bypass the caches
#endif

namespace indicerighe {

namespace {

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

/// The words of a batch, in pages mapped as they are needed, up to the most
/// there can be, and moved by the system, not copied, as they grow: the
/// heap of the thread that filled them might keep them, and room mapped for
/// the most at once, 1.5 MiB a batch and a worker, made the address space of
/// a run on many CPUs grow with them. Room for each line's words is asked
/// for before they are added.
class OccurrenceBuffer {
public:
  /// `least`: the words of the room first mapped, enough for most uses, so
  /// that the buffer seldom grows (a region moved by the system costs every
  /// CPU of the process a flush of its address translations).
  explicit OccurrenceBuffer(std::size_t least) : least_(least) {}
  Occurrence *data() const { return region_.as<Occurrence>(); }
  std::size_t size() const { return size_; }
  void clear() { size_ = 0; }
  /// Room for `n` words in all.
  void reserve(std::size_t n) {
    if (n <= capacity_)
      return;
    const std::size_t capacity = std::min(std::max({n, 2 * capacity_, least_}), batchWordCapacity);
    const std::size_t bytes = roundUpToPages(capacity * sizeof(Occurrence));
    if (region_.size() == 0)
      region_ = PageRegion(bytes);
    else
      region_.resize(bytes);
    capacity_ = bytes / sizeof(Occurrence);
  }
  /// `n` words, room for which was asked for.
  void resize(std::size_t n) { size_ = n; }
  /// A word, room for which was asked for.
  void push_back(const Occurrence &occurrence) { data()[size_++] = occurrence; }
  const Occurrence *begin() const { return data(); }
  const Occurrence *end() const { return data() + size_; }

private:
  PageRegion region_;
  std::size_t least_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

/// Lines of the file, one after the other with a line feed after each (a
/// line never holds one), then `wordPadding` zeros; after splitting, their
/// words grouped by part, and how many lines they are, which tells those
/// who enter the batches in order where the next one starts.
struct Batch {
  PageRegion text; // mapped when first filled: a small file fills one batch of the ring
  std::size_t used = 0;
  std::size_t lineCount = 0;
  bool last = false; // no line comes after these
  // A batch of prose holds some 20,000 words; of one-letter words, 65,536.
  OccurrenceBuffer occurrences{batchWordCapacity / 4};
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
  explicit BatchReader(int fd) : scanner_(fd, console::ScanMode::lines) {}

  /// Up to the batch's size, or to the end of the scan, which marks the
  /// batch as the last.
  void fill(Batch &batch) {
    if (batch.text.size() == 0)
      batch.text = PageRegion(batchTextCapacity);
    batch.used = 0;
    batch.last = false;
    char *const text = batch.text.as<char>();
    std::string_view lines;
    while (batch.used < batchBytes) {
      if (!scanner_.nextLines(lines)) {
        batch.last = true;
        break;
      }
      copyStreamed(text + batch.used, lines.data(), lines.size());
      batch.used += lines.size();
      if (lines.back() != '\n')
        text[batch.used++] = '\n'; // the last line, which the end of the file ended
    }
    std::memset(text + batch.used, 0, wordPadding);
    publishStreamed();
  }

private:
  console::FileScanner scanner_;
};

/// The words after which a splitter groups by part those of the lines it has
/// split, at the end of a line. A batch's words are grouped slice by slice,
/// not all at once, so the words waiting to be grouped stay in the cache
/// and take little room beside the batch's own.
constexpr std::size_t sliceWords = 4096;

/// What a worker keeps from one batch to the next while it splits them.
struct WorkerScratch {
  std::vector<std::string_view> parole;
  OccurrenceBuffer ungrouped{2 * sliceWords}; // words of the slice under way, in file order
  std::vector<std::uint32_t> nextInPart;
  std::vector<PendingWord> pendingWords;
};

} // namespace

/// The bytes of a batch that are split at once, from one line end to the
/// next past them: far fewer calls than one a line, and their words, at
/// most half as many as their bytes, stay in the cache.
constexpr std::size_t stretchBytes = 4096;

/// Splits `lines`, whole lines of the file, into words as one text, calls
/// `split(parole)` with them all, as views into `lines`, then
/// `atWord(parola, line)` with each in turn, `line` counted from 0 for the
/// first of `lines`; returns how many line feeds `lines` holds. A line feed
/// is white space, and no word or white-space character can hold one, so
/// the words are those of the lines one after the other, and the line feeds
/// between two words say how many lines the second is after the first.
/// Only the next line feed is known, found from the word before it: a word
/// before it is on the line of the word before, which is one comparison for
/// most words, and the feeds are counted only where a word lies past it,
/// between the two, most often one byte. A line of one word ends where the
/// word does, which is looked at first.
template <typename Split, typename AtWord>
static std::size_t forEachWordOfLines(std::string_view lines, std::vector<std::string_view> &parole,
                                      Split split, AtWord atWord) {
  console::splitFields(lines, parole);
  split(std::span<const std::string_view>(parole));
  const char *const end = lines.data() + lines.size();
  const auto nextFeedFrom = [end](const char *from) {
    if (from == end || *from == '\n')
      return from;
    const void *feed = std::memchr(from, '\n', static_cast<std::size_t>(end - from));
    return feed == nullptr ? end : static_cast<const char *>(feed);
  };
  const auto lineFeedsIn = [](const char *from, const char *to) {
    std::size_t count = 0;
    for (; from != to; ++from)
      count += *from == '\n' ? 1 : 0;
    return count;
  };
  std::size_t line = 0;
  const char *nextFeed = nextFeedFrom(lines.data());
  for (const std::string_view parola : parole) {
    if (parola.data() > nextFeed) {
      line += lineFeedsIn(nextFeed, parola.data());
      nextFeed = nextFeedFrom(parola.data() + parola.size());
    }
    atWord(parola, line);
  }
  return line + lineFeedsIn(nextFeed, end);
}

/// Splits the lines of `batch` into words, in order, a stretch of lines at a
/// time, as `forEachWordOfLines` does, the lines counted from the batch's
/// first; returns how many lines there are.
template <typename Split, typename AtWord>
static std::size_t forEachWord(const Batch &batch, std::vector<std::string_view> &parole,
                               Split split, AtWord atWord) {
  const char *const text = batch.text.as<char>();
  std::size_t lineInBatch = 0;
  for (std::size_t start = 0; start < batch.used;) {
    std::size_t end = batch.used; // the batch ends with a line feed
    if (batch.used - start > stretchBytes)
      end = static_cast<std::size_t>(
                static_cast<const char *>(std::memchr(text + start + stretchBytes - 1, '\n',
                                                      batch.used - start - stretchBytes + 1)) -
                text) +
            1;
    lineInBatch += forEachWordOfLines(
        std::string_view(text + start, end - start), parole, split,
        [&](std::string_view parola, std::size_t line) { atWord(parola, lineInBatch + line); });
    start = end;
  }
  return lineInBatch;
}

/// Splits the lines of `batch` into words, hashes them, and groups them by
/// part, a slice of words at a time, each part's in file order.
static void splitBatch(Batch &batch, const Indice &indice, WorkerScratch &scratch) {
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
    batch.occurrences.reserve(start);
    batch.occurrences.resize(start);
    for (const Occurrence &occurrence : scratch.ungrouped)
      batch.occurrences.data()[scratch.nextInPart[indice.partOf(occurrence.hash)]++] = occurrence;
    scratch.ungrouped.clear();
  };
  batch.lineCount = forEachWord(
      batch, scratch.parole,
      [&](std::span<const std::string_view> parole) {
        if (parts > 1 && inFileOrder.size() >= sliceWords)
          groupSlice();
        inFileOrder.reserve(inFileOrder.size() + parole.size());
      },
      [&](std::string_view parola, std::size_t line) {
        inFileOrder.push_back({indice.partHash(parola.data(), parola.size()),
                               static_cast<std::size_t>(parola.data() - text), parola.size(),
                               line});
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
class WordGroup {
public:
  WordGroup(WordTable &table, std::vector<PendingWord> &group) : table_(table), group_(group) {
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
  WordTable &table_;
  std::vector<PendingWord> &group_;
};

} // namespace

/// Enters the words of `batch` that belong to the part `part`, slice after
/// slice, its first line numbered `lineBefore + 1`; then moves `lineBefore`
/// to its last line.
static void enterPart(const Batch &batch, std::size_t part, Indice &indice, WorkerScratch &scratch,
                      std::int64_t &lineBefore) {
  const char *const text = batch.text.as<char>();
  const std::int64_t firstLine = lineBefore + 1;
  lineBefore += static_cast<std::int64_t>(batch.lineCount);
  WordGroup group(indice.part(part), scratch.pendingWords);
  for (std::size_t s = part; s + 1 < batch.partStarts.size(); s += indice.partCount())
    for (const Occurrence &occurrence :
         std::span(batch.occurrences.data() + batch.partStarts[s],
                   batch.occurrences.data() + batch.partStarts[s + 1]))
      group.add(text + occurrence.offset(), occurrence.size(), occurrence.hash,
                firstLine + static_cast<std::int64_t>(occurrence.lineInBatch()));
  group.flush();
}

namespace {

/// except for want of work: a worker for a batch to split or for the split
/// of the next batch its part enters, the reader for the oldest batch in the
/// ring. The state is in atomics that each hand-over changes once, and the
/// first failure's stop is copied into one, since no lock is taken but the
/// stop's own.
class IndexingPipeline final : public Stoppable {
public:
  IndexingPipeline(int fd, Indice &indice)
      // Room for parts to run ahead of each other; twice the workers would
      // take the generated text's peak to within a megabyte of its bound.
      : reader_(fd), indice_(indice), ringSize_(indice.partCount() + indice.partCount() / 2 + 4),
        places_(std::make_unique<RingPlace[]>(ringSize_)),
        workers_(std::make_unique<WorkerState[]>(indice.partCount())) {}

  /// Once every thread has returned: throws what stopped the work, if
  /// anything did.
  void rethrowFailure() { stop_.rethrowFailure(); }

  /// The reading thread's side, until the scan ends.
  void readAll() {
    try {
      for (std::uint64_t k = 0;; ++k) {
        RingPlace &place = placeOf(k);
        const auto mayFill = [&] { return halted_.load() || place.partsLeft.load() == 0; };
        while (!mayFill())
          readerEvent_.await(mayFill);
        if (halted_.load())
          return;
        reader_.fill(place.batch);
        place.partsLeft.store(indice_.partCount());
        filled_.store(k + 1);
        if (place.batch.last) {
          batchCount_.store(k + 1);
          for (std::size_t part = 0; part < indice_.partCount(); ++part)
            workers_[part].event.notify();
          return;
        }
        // One sleeper is enough to split it; the others stay asleep.
        for (std::size_t part = 0; part < indice_.partCount(); ++part)
          if (workers_[part].event.notify())
            break;
      }
    } catch (...) {
      fail();
    }
  }

  /// The side of the worker that owns `part`, until its part has entered
  /// every batch. It enters whatever its part can before it splits, and
  /// splits only when its part would wait anyway: then one batch's split is
  /// the most that can hold its part back once the batch it waits for is
  /// ready. What it lets out reaches `fail` through the team.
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
    while (!halted_.load()) {
      if (canEnter()) {
        RingPlace &place = placeOf(next);
        enterPart(place.batch, part, indice_, scratch, lineBefore);
        self.next.store(++next);
        if (place.partsLeft.fetch_sub(1) == 1)
          readerEvent_.notify();
        continue;
      }
      if (splitOne(scratch))
        continue;
      if (finished())
        return;
      self.event.await(ready);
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
    EventCount event;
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
        workers_[part].event.notify();
    return true;
  }

  // Keeps the exception being handled, unless one is kept already, stops the
  // work and wakes every thread that may wait, all under the lock.
  void fail() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_.requestStopOnFailure();
    wakeAll();
  }

  void wakeAll() {
    halted_.store(true);
    for (std::size_t part = 0; part < indice_.partCount(); ++part)
      workers_[part].event.notify();
    readerEvent_.notify();
  }

  BatchReader reader_;
  Indice &indice_;
  const std::size_t ringSize_;
  const std::unique_ptr<RingPlace[]> places_;
  const std::unique_ptr<WorkerState[]> workers_;      // one for each part
  alignas(64) std::atomic<std::uint64_t> filled_{0};  // batches filled
  std::atomic<std::uint64_t> batchCount_{UINT64_MAX}; // in the file, once the last is filled
  alignas(64) std::atomic<std::uint64_t> nextToSplit_{0};
  alignas(64) EventCount readerEvent_;
  std::atomic<bool> halted_{false}; // the stop, for the threads that take no lock
  std::mutex mutex_;                // the stop's, the one lock taken
  StopState stop_;
};

} // namespace

/// With one part, and no other thread to hand the words to, each goes
/// straight from the scanner's lines to the table, as many lines at a time as
/// the scanner holds: they are split as one text, as a stretch of a batch is,
/// and their words entered before the scanner is asked for more, which
/// moves them. A word is read up to `wordPadding` bytes past its end, which
/// the lines after it hold but for the last few words of the lines at hand:
/// those are copied, each followed by zeros, and entered from the copy.
static void indicizzaAlone(int fd, Indice &indice) {
  console::FileScanner scanner(fd, console::ScanMode::lines);
  std::vector<std::string_view> parole;
  std::vector<PendingWord> pending;
  WordGroup group(indice.part(0), pending);
  // The words that end within `wordPadding` bytes of the end of the lines at
  // hand: one of them as long as a line can be, and the others, no more than
  // one for each two of those bytes, shorter than they are.
  constexpr std::size_t copiesRoom = maxWordBytes + (wordPadding / 2 + 1) * 2 * wordPadding;
  const auto copies = std::make_unique<char[]>(copiesRoom);
  std::int64_t lineBefore = 0;
  std::string_view lines;
  while (scanner.nextLines(lines)) {
    const char *const end = lines.data() + lines.size();
    std::size_t copied = 0;
    const std::size_t lineFeeds = forEachWordOfLines(
        lines, parole, [](std::span<const std::string_view>) {},
        [&](std::string_view parola, std::size_t line) {
          const char *data = parola.data();
          if (static_cast<std::size_t>(end - (data + parola.size())) < wordPadding) {
            char *const copy = copies.get() + copied;
            std::memcpy(copy, data, parola.size());
            std::memset(copy + parola.size(), 0, wordPadding);
            copied += parola.size() + wordPadding;
            data = copy;
          }
          group.add(data, parola.size(), indice.partHash(data, parola.size()),
                    lineBefore + 1 + static_cast<std::int64_t>(line));
        });
    group.flush(); // before the scanner moves the lines, or the copies are made again
    // A last line that the end of the file ended has no line feed.
    lineBefore +=
        static_cast<std::int64_t>(lineFeeds) + (!lines.empty() && lines.back() != '\n' ? 1 : 0);
  }
}

void indicizza(int fd, Indice &indice, WorkerTeam &team) {
  if (team.size() == 0) {
    indicizzaAlone(fd, indice);
    return;
  }
  IndexingPipeline pipeline(fd, indice);
  team.start([&](std::size_t part) { pipeline.work(part); }, &pipeline);
  pipeline.readAll();
  team.wait();
  pipeline.rethrowFailure();
}

} // namespace indicerighe
