// indicerighe: indexes the words of a text file by the numbers of the lines
// they occur on, answers look-ups of single words read from standard input,
// and then prints the whole index in byte order of the words.
//
// The engine that it runs is described in indicerighe/indice.h.
#include "console/console.h"
#include "indicerighe/indice.h"
#include "indicerighe/line_list.h"
#include "indicerighe/memory.h"
#include "indicerighe/table.h"
#include "indicerighe/words.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The engine's rooms, which this file is the top of.
using namespace indicerighe;

namespace {

/// What the two pipelines of threads below share: the lock over their
/// state, and the stop that the first failure on any of their threads sets,
/// which every thread checks under the lock. A worker's failure reaches
/// `fail` through the team; the calling thread calls it from its own catch
/// block; once every thread has returned, the caller calls
/// `rethrowFailure`.
class Pipeline : public Stoppable {
public:
  /// Throws what stopped the work, if anything did.
  void rethrowFailure() { failure_.rethrow(); }

  /// Keeps the exception being handled, unless one is kept already, marks
  /// the work stopped and has `wakeAll` wake every thread that may wait, all
  /// under the lock.
  void fail() final {
    const std::lock_guard<std::mutex> lock(mutex_);
    failure_.keep();
    stopped_ = true;
    wakeAll();
  }

protected:
  ~Pipeline() = default;
  /// Under the lock, once `stopped_` is set.
  virtual void wakeAll() = 0;

  std::mutex mutex_;
  bool stopped_ = false;

private:
  FirstFailure failure_;
};

} // namespace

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
class ReportPipeline final : public Pipeline {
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
  /// a few words of a large file can make most of its report. A part of
  /// fewer entries gives one sample each: more would repeat them, which
  /// only the sort of the samples would see.
  static std::vector<Sample> samplesOf(std::span<const Voce *const> voci, std::size_t count) {
    count = std::min(count, voci.size() + 1);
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
    } // anything else reaches `fail` through the team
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
      fail();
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

  // A long line's stretches offered to the other renderers, for one task.
  // It lives in the frame of the renderer that offers it, which leaves that
  // frame only once none of its stretches is left with another renderer:
  // on a stop it takes back those not yet taken and waits for the others,
  // which are only walks through memory that is there, and end.
  struct StretchJob {
    StretchTask task;
    std::span<const std::uint8_t> list;
    const StretchStart *starts;    // `count + 1` of them
    char *out;                     // where it is rendered
    StretchSum *sums;              // of adding up
    std::size_t count;             // stretches
    std::size_t handedOut;         // the first ones, taken by renderers
    std::size_t unfinished;        // handed out or not, not yet done
    std::condition_variable *wake; // of the renderer that offers them
    StretchJob *later = nullptr;   // in the queue of offered jobs
  };

  static void doStretch(const StretchJob &job, std::size_t k) {
    const std::uint8_t *const from = job.list.data() + job.starts[k].gapOffset;
    const std::uint8_t *const to = job.list.data() + job.starts[k + 1].gapOffset;
    switch (job.task) {
    case StretchTask::addGaps:
      job.sums[k] = sumStretch(from, to);
      break;
    case StretchTask::render:
      console::formatListPieceTo(
          {job.out + job.starts[k].outOffset, job.out + job.starts[k + 1].outOffset},
          ElencoRighe{{from, to}, job.starts[k].lineBefore}, pieceAt(k, job.count));
      break;
    }
  }

  // Does `task` for every stretch in `stretchStarts` (and one more at the
  // end), of range `r`'s `list`, rendering at `out`, the sums in
  // `sums`: by this thread alone for one stretch, else with the
  // stretches offered to the other renderers, this one taking them too.
  // Nothing is offered before all that can fail has been done, and the job
  // offered needs no memory of the heap: it is a link in a list.
  void doStretches(StretchTask task, std::size_t r, std::span<const std::uint8_t> list,
                   const std::vector<StretchStart> &stretchStarts, char *out,
                   std::vector<StretchSum> &sums) {
    const std::size_t n = stretchStarts.size() - 1;
    sums.resize(n);
    StretchJob job{task, list, stretchStarts.data(), out, sums.data(), n, 0, n, &rangeWakes_[r]};
    if (n == 1) {
      doStretch(job, 0);
      return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopped_)
      throw Interrupted{};
    offer(job);
    wakeRenderers();
    lock.unlock();
    helpersWake_.notify_all();
    lock.lock();
    while (job.unfinished > 0) {
      if (stopped_)
        withdraw(job);
      if (job.unfinished == 0)
        break;
      if (!helpWithStretch(lock))
        rangeWakes_[r].wait(lock);
    }
    if (stopped_)
      throw Interrupted{};
  }

  // Appends `job` to the queue of jobs offered. Under the lock.
  void offer(StretchJob &job) {
    (lastJob_ == nullptr ? firstJob_ : lastJob_->later) = &job;
    lastJob_ = &job;
  }

  // Takes the stretches of `job` that no renderer has taken out of the
  // queue. Under the lock.
  void withdraw(StretchJob &job) {
    if (job.handedOut == job.count)
      return;
    StretchJob *before = nullptr;
    for (StretchJob *k = firstJob_; k != &job; k = k->later)
      before = k;
    (before == nullptr ? firstJob_ : before->later) = job.later;
    if (lastJob_ == &job)
      lastJob_ = before;
    job.unfinished -= job.count - job.handedOut;
    job.handedOut = job.count;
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
  // go meanwhile; false when there is none, or the work has stopped. A
  // share of them, so that a long line's many stretches cost fewer turns of
  // the lock, which every renderer wants, and still every free renderer
  // gets some.
  bool helpWithStretch(std::unique_lock<std::mutex> &lock) {
    if (stopped_ || firstJob_ == nullptr)
      return false;
    constexpr std::size_t mostTaken = 8;
    StretchJob &job = *firstJob_;
    const std::size_t first = job.handedOut;
    const std::size_t count =
        std::min(std::clamp<std::size_t>((job.count - first) / (workers_ + 1), 1, mostTaken),
                 job.count - first);
    job.handedOut += count;
    if (job.handedOut == job.count) {
      firstJob_ = job.later;
      if (firstJob_ == nullptr)
        lastJob_ = nullptr;
    }
    lock.unlock();
    for (std::size_t k = first; k < first + count; ++k)
      doStretch(job, k);
    lock.lock();
    job.unfinished -= count;
    if (job.unfinished == 0)
      job.wake->notify_one();
    return true;
  }

  // Wakes the renderers of the ranges under way that may wait, each on its
  // own range's condition, so that the writer wakes only the one it means.
  // Under the lock.
  void wakeRenderers() {
    for (std::size_t k = head_; k < nextRange_; ++k)
      rangeWakes_[k].notify_one();
  }

  void wakeAll() override {
    wakeRenderers();
    writerWake_.notify_all();
    helpersWake_.notify_all();
  }

  const std::size_t workers_;
  std::vector<const Voce *> splitters_; // the first word of each range after the first
  std::vector<Range> ranges_;
  std::condition_variable writerWake_;
  std::unique_ptr<std::condition_variable[]> rangeWakes_; // one for each range's renderer
  std::condition_variable helpersWake_; // have no range left, and wait for stretches
  std::size_t nextRange_ = 0;           // the next range to render
  std::size_t head_ = 0;                // the range being written
  std::size_t helpersWokenAt_ = 0;      // the head when the writer last woke the helpers
  std::size_t rangesAhead_ = 0;         // the most ranges begun, from the head on
  std::size_t aheadShare_ = 0;          // the room of each range but the head
  std::size_t longAheadInFlight_ = 0;   // long lines rendered before their turn
  std::size_t waitingForRoom_ = 0;      // renderers waiting for room
  std::size_t rangesDone_ = 0;          // ranges all rendered
  StretchJob *firstJob_ = nullptr;      // stretches of long lines, for any renderer
  StretchJob *lastJob_ = nullptr;
  std::vector<std::string> spareStrings_;  // strings of chunks written, for others
  std::vector<PageRegion> spareLongLines_; // regions of long lines written, for others
};

} // namespace

/// Turns the index into its sorted parts and hands its report lines, in
/// order, to `sink`: on the team, or without one on the calling thread, a
/// chunk at a time.
template <typename Sink> static void stampaIndice(Indice indice, WorkerTeam &team, Sink sink) {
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
  team.start([&](std::size_t) { report.render(); }, &report);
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
static void rispondiRichieste(Indice &indice) {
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

/// The test builds' choices, until they have mains of their own.
static Options testBuildOptions() {
  Options options;
#ifdef INDICERIGHE_WORKERS
  options.workers = INDICERIGHE_WORKERS;
#endif
#ifdef INDICERIGHE_PAGE_SIZE
  options.pageSize = INDICERIGHE_PAGE_SIZE;
#endif
#ifdef INDICERIGHE_DEGENERATE_HASH
  options.oneValueHash = true;
#endif
  return options;
}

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
  Engine engine(file.fd(), testBuildOptions());
  Indice indice = engine.nuovoIndice();
  engine.indicizza(file.fd(), indice);
  console::printLine("RICERCHE");
  rispondiRichieste(indice);
  console::printLine("TESTO");
  stampaIndice(std::move(indice), engine.team(), writeChunk);
  return 0;
} // the file is closed here; the result of the close does not matter
