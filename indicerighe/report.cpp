#include "indicerighe/report.h"

#include "indicerighe/line_list.h"
#include "indicerighe/rendering.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace indicerighe {

namespace {

// The two walks of every report line, measuring and rendering, take the
// console's rendering inline whole (flatten): in a unit of their own the
// compiler left it out of line, which cost a report of ten million short
// lines 4 % of its time.

/// The size of the report line of `voce`: "%s: %v\n" filled with the word
/// and its line list.
[[gnu::flatten]] std::size_t reportLineBytes(const Voce &voce) {
  return console::formattedSize("%s: %v\n", voce.parola(), ElencoRighe{voce.lineList()});
}

/// Writes what a report line holds before its list: the word, ":" and a
/// blank; returns the end.
char *writeLinePrefix(char *out, const Voce &voce) {
  return console::formatTo({out, voce.wordSize() + 2}, "%s: ", voce.parola());
}

/// Renders the report line of `voce`, its line feed too, at `out`, any of
/// the bytes up to `limit` being its to write; returns the end.
[[gnu::flatten]] char *writeReportLine(char *out, char *limit, const Voce &voce) {
  return console::formatTo({out, limit}, "%s: %v\n", voce.parola(), ElencoRighe{voce.lineList()});
}

/// Asks early for what rendering the line of `voci[k]` reads next: the entries
/// of the words a few places on, and the lists of those nearer. Inlined
/// always: GCC takes a function that does nothing but ask for memory to have
/// no effect, and dropped its calls, which made the lines of ten million
/// words wait for each entry, 1.4 times as long on one CPU.
[[gnu::always_inline]] inline void askAheadOf(std::span<const Voce *const> voci, std::size_t k) {
  constexpr std::size_t lookAhead = 8;
  if (k + lookAhead < voci.size())
    __builtin_prefetch(voci[k + lookAhead]);
  if (k + lookAhead / 2 < voci.size())
    __builtin_prefetch(voci[k + lookAhead / 2]->lineList().data());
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
void renderLines(std::span<const Voce *const> voci, std::vector<std::size_t> &sizes,
                 Reserve reserve, Deliver deliver, RenderLong renderLong) {
  const auto measure = [&](std::size_t k) {
    askAheadOf(voci, k);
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

/// The most that the report line of `voce` can take, for a list of fewer
/// than `longLineBytes` bytes of gaps: its word, ": ", "[", "]" and the line
/// feed, and for each byte of gaps (a number takes one at least) a blank and
/// as many digits as the list's last number has, the largest, or 20 for a
/// list kept in its entry, which holds 8 numbers at most.
std::size_t reportLineBound(const Voce &voce) {
  std::size_t width = 20;
  if (voce.sizeClass() != 0) {
    std::uint64_t last;
    std::memcpy(&last, voce.appendPoint(), 8);
    for (width = 1; last >= 10; last /= 10)
      ++width;
  }
  return voce.wordSize() + 5 + static_cast<std::size_t>(voce.listBytes()) * (width + 1);
}

/// Renders the report lines of `voci` on the calling thread alone, in order,
/// into chunks for `deliver`, a long line's by `renderLong(voce, bytes)`,
/// `bytes` its size. A short
/// line is rendered straight into the chunk, into room for the most that it
/// can take (`reportLineBound`), with no walk along its list to measure it
/// first, which took a third of the time of rendering it; a chunk goes once
/// the next line might not fit. Only a line whose bound is long is measured
/// first, to tell whether it is. The entries and lists of the words a few
/// places on are asked for early.
template <typename Deliver, typename RenderLong>
void renderLinesAlone(std::span<const Voce *const> voci, std::string &spare, Deliver deliver,
                      RenderLong renderLong) {
  constexpr std::size_t chunkRoom = 2 * longLineBytes;
  Chunk chunk;
  chunk.text = std::move(spare);
  // Grown once, and never shrunk: its bytes are written before they are read.
  if (chunk.text.size() < chunkRoom)
    chunk.text.resize(chunkRoom);
  const auto flush = [&] {
    if (chunk.bytes == 0)
      return;
    deliver(std::move(chunk));
    chunk.text = std::move(spare);
    chunk.bytes = 0;
  };
  for (std::size_t k = 0; k < voci.size(); ++k) {
    askAheadOf(voci, k);
    const Voce &voce = *voci[k];
    // A list of `longLineBytes` of gaps or more makes a long line whatever
    // it holds; a shorter one whose bound is long is measured, once.
    std::size_t room = 0;
    if (voce.listBytes() < longLineBytes) {
      room = reportLineBound(voce);
      if (room >= longLineBytes)
        room = reportLineBytes(voce);
    }
    if (room == 0 || room >= longLineBytes) {
      flush();
      deliver(renderLong(voce, room == 0 ? reportLineBytes(voce) : room));
      continue;
    }
    if (chunk.bytes + room > chunkRoom)
      flush();
    char *const out = chunk.text.data() + chunk.bytes;
    chunk.bytes =
        static_cast<std::size_t>(writeReportLine(out, out + room, voce) - chunk.text.data());
  }
  flush();
}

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
class ReportPipeline final : public Stoppable {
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

  /// The most ranges the words of `partCount` parts are cut into, and how
  /// many samples each part gives for them: about four a range. With 128 a
  /// worker, the prose x10 made ranges of four times their share, whose rest
  /// each waited to be rendered by one thread as the writer came to it, and
  /// the report took half again as long; 2,048 a worker serve it. A range
  /// keeps where it starts in every part, so the cut points are bounded in
  /// all, to 8 MiB, or a machine of hundreds of CPUs would keep a gigabyte.
  static constexpr std::size_t maxCutPoints = std::size_t{1} << 20;
  static std::size_t maxRanges(std::size_t workers, std::size_t partCount) {
    return std::max<std::size_t>(1, std::min(2048 * workers, maxCutPoints / partCount));
  }
  static std::size_t samplesPerPart(std::size_t workers, std::size_t partCount) {
    return (4 * maxRanges(workers, partCount) + partCount - 1) / partCount;
  }

  /// `count` samples of `voci`: evenly spaced, and each
  /// weighed by what renders from the stretch of entries before it, and a
  /// last one, with no entry, for the stretch after them all. A stretch is
  /// weighed by about the most its report lines can take (the gaps of a
  /// frequent word take a byte each where its numbers take up to 8 and a
  /// blank; a rare word's gaps take more bytes and less than 8 each), since
  /// a few words of a large file can make most of its report. A part of
  /// fewer entries gives one sample each: more would repeat them, which
  /// only the sort of the samples would see. Then the samples are thinned,
  /// so that each weighs `weightPerSample` or more, or is the last: the
  /// ranges are cut by weight, and sorting the samples that no cut needs
  /// took 2 % of a run on ten million distinct words.
  static std::vector<Sample> samplesOf(std::span<const Voce *const> voci, std::size_t count,
                                       std::uint64_t weightPerSample) {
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
    std::size_t kept = 0;
    std::uint64_t weight = 0;
    for (std::size_t k = 0; k < samples.size(); ++k) {
      weight += samples[k].weightBefore;
      if (weight >= weightPerSample || k + 1 == samples.size()) {
        samples[kept++] = {samples[k].voce, weight};
        weight = 0;
      }
    }
    samples.resize(kept);
    return samples;
  }

  /// How many ranges may be begun from the one being written on, with
  /// `workers` renderers: four a worker, but no share smaller than a chunk.
  static std::size_t rangesAheadFor(std::size_t workers) {
    return std::min(4 * workers, maxAheadInFlight / longLineBytes);
  }
  /// The room of each range ahead of the writer.
  static std::size_t aheadShareFor(std::size_t workers) {
    return maxAheadInFlight / rangesAheadFor(workers);
  }

  /// `samples[p]` are `samplesOf` part `p`.
  ReportPipeline(std::span<const SortedPart> parts, std::span<const std::vector<Sample>> samples,
                 std::size_t workers)
      : parts_(parts), workers_(workers) {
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
    rangesAhead_ = rangesAheadFor(workers);
    aheadShare_ = aheadShareFor(workers);
    // Ranges of half a share or so: rendered whole while they wait for the
    // writer, so that the range being written is soon done and the ranges
    // after it keep every worker busy.
    const auto rangeCount = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(total / (aheadShare_ / 2), 1, maxRanges(workers, parts.size())));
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
    cuts_.assign(parts.size() * (ranges_.size() + 1), 0);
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
    std::size_t *const cuts = cuts_.data() + p * (ranges_.size() + 1);
    std::size_t start = 0;
    for (std::size_t r = 0; r < ranges_.size(); ++r) {
      std::size_t end = voci.size();
      if (r < splitters_.size())
        end = static_cast<std::size_t>(
            std::lower_bound(voci.begin() + static_cast<std::ptrdiff_t>(start), voci.end(),
                             splitters_[r], precedes) -
            voci.begin());
      cuts[r] = start;
      start = end;
    }
    cuts[ranges_.size()] = start;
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
            if (stop_.stopRequested())
              return;
            if (nextRange_ == ranges_.size()) {
              // No range is left to take: stretches of the others' long
              // lines, until every range is done.
              while (!stop_.stopRequested() && rangesDone_ < ranges_.size())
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
        for (std::size_t p = 0; p < parts_.size(); ++p) {
          const std::size_t *const cuts = cuts_.data() + p * (ranges_.size() + 1);
          const std::span<const Voce *const> part = parts_[p].voci();
          voci.insert(voci.end(), part.begin() + static_cast<std::ptrdiff_t>(cuts[r]),
                      part.begin() + static_cast<std::ptrdiff_t>(cuts[r + 1]));
        }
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

  /// Keeps the exception being handled, unless one is kept already, stops
  /// the work and wakes every thread that may wait, all under the lock.
  void fail() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_.requestStopOnFailure();
    wakeAll();
  }

  /// Once every thread has returned: throws what stopped the work, if
  /// anything did.
  void rethrowFailure() { stop_.rethrowFailure(); }

  /// The writing thread's side: every range's chunks, in order, to `sink`.
  void writeRanges(const ChunkSink &sink) {
    try {
      for (std::size_t r = 0; r < ranges_.size(); ++r) {
        Range &range = ranges_[r];
        for (;;) {
          std::unique_lock<std::mutex> lock(mutex_);
          writerWake_.wait(
              lock, [&] { return stop_.stopRequested() || !range.ready.empty() || range.done; });
          if (stop_.stopRequested())
            return;
          if (range.ready.empty())
            break;
          Chunk chunk = range.ready.take();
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
  // Chunks in the order they came, in a vector that takes no memory while
  // no chunk waits (a deque took some 600 bytes at once, for each range).
  class ChunkQueue {
  public:
    bool empty() const { return taken_ == chunks_.size(); }
    void push_back(Chunk &&chunk) { chunks_.push_back(std::move(chunk)); }
    Chunk take() {
      Chunk chunk = std::move(chunks_[taken_++]);
      if (empty()) {
        chunks_ = std::vector<Chunk>();
        taken_ = 0;
      }
      return chunk;
    }

  private:
    std::vector<Chunk> chunks_;
    std::size_t taken_ = 0;
  };
  struct Range {
    ChunkQueue ready;         // rendered, not yet taken by the writer
    std::size_t inFlight = 0; // its bytes rendered and not yet written
    bool done = false;        // all its chunks are in `ready` or out
    bool waitingForLongRoom = false;
  };
  struct Interrupted {}; // thrown out of a renderer once the work has stopped

  // Waits for room for `bytes` of range `r`, rendering stretches of long
  // lines meanwhile; gives back a string that a chunk written has left.
  std::string reserveRoom(std::size_t r, std::size_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto hasRoom = [&] {
      if (stop_.stopRequested())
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
    if (stop_.stopRequested())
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
      if (stop_.stopRequested())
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
    if (stop_.stopRequested())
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
    if (stop_.stopRequested())
      throw Interrupted{};
    offer(job);
    wakeRenderers();
    lock.unlock();
    helpersWake_.notify_all();
    lock.lock();
    while (job.unfinished > 0) {
      if (stop_.stopRequested())
        withdraw(job);
      if (job.unfinished == 0)
        break;
      if (!helpWithStretch(lock))
        rangeWakes_[r].wait(lock);
    }
    if (stop_.stopRequested())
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
    if (stop_.stopRequested() || firstJob_ == nullptr)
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

  // Under the lock, once the stop is requested.
  void wakeAll() {
    wakeRenderers();
    writerWake_.notify_all();
    helpersWake_.notify_all();
  }

  std::mutex mutex_; // over all of the state below, and the stop
  StopState stop_;
  const std::span<const SortedPart> parts_;
  const std::size_t workers_;
  std::vector<const Voce *> splitters_; // the first word of each range after the first
  std::vector<Range> ranges_;
  // Where each range starts in each part, part after part, and then the
  // part's end: its words in part p are from cuts_[p * (ranges + 1) + r] on.
  std::vector<std::size_t> cuts_;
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

void writeChunk(Chunk &chunk) {
  if (chunk.isLong())
    console::printFormatted(chunk.lines());
  else
    console::printLines(chunk.lines());
}

void stampaIndice(Indice indice, WorkerTeam &team, const ChunkSink &sink) {
  std::vector<SortedPart> parts(indice.partCount());
  if (team.size() == 0) {
    parts[0] = std::move(indice.part(0)).sorted();
    std::string spare;
    // The long lines go one after the other through one region, made as
    // large as the longest so far: its pages stay, where a region for each
    // line took a fault and a page of zeros for each of its pages.
    PageRegion spareLong;
    renderLinesAlone(
        parts[0].voci(), spare,
        [&](Chunk &&chunk) {
          sink(chunk);
          if (chunk.isLong())
            spareLong = std::move(chunk.longLine);
          else
            spare = std::move(chunk.text);
        },
        [&](const Voce &voce, std::size_t bytes) {
          Chunk chunk;
          chunk.bytes = bytes;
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
  // Each worker sorts its own part and samples it, with no wait between:
  // the samples of a part are its own.
  std::vector<std::vector<ReportPipeline::Sample>> samples(parts.size());
  team.start([&](std::size_t part) {
    parts[part] = std::move(indice.part(part)).sorted();
    // About four samples for each range of half a share that the weight
    // makes, from all parts together.
    samples[part] = ReportPipeline::samplesOf(
        parts[part].voci(), ReportPipeline::samplesPerPart(team.size(), parts.size()),
        ReportPipeline::aheadShareFor(team.size()) / 8);
  });
  team.wait();
  ReportPipeline report(parts, samples, team.size());
  team.start([&](std::size_t part) { report.cutPart(parts, part); });
  team.wait();
  team.start([&](std::size_t) { report.render(); }, &report);
  report.writeRanges(sink);
  team.wait();
  report.rethrowFailure();
}

} // namespace indicerighe
