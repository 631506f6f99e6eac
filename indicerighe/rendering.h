// Line lists as the console renders them: a list, or a stretch of one,
// hands its numbers to the console's one list renderer (`ElencoRighe`,
// `handNumbers`); and a long list cut into stretches, each measured and then
// rendered into its own bytes of the line, so that several threads render it.
#ifndef INDICERIGHE_RENDERING_H
#define INDICERIGHE_RENDERING_H

#include "console/output.h"
#include "indicerighe/line_list.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace indicerighe {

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
void measureNumbers(console::NumberSink &sink, const ElencoRighe &list);

/// Hands the numbers of `list` over for writing, a block at a time; 8
/// one-byte gaps, as a frequent word's are, at once.
void handOverNumbers(console::NumberSink &sink, const ElencoRighe &list);

/// A list of up to 8 bytes of gaps, as most words' are, goes over in one
/// block of its few numbers, measured or written: it holds no run worth
/// taking at once. Up to `measuredInRuns` bytes, the numbers go over to be
/// measured as they go to be written: the console measures a block of them
/// with a comparison and an addition each, which costs less on a short list
/// than the calls that the runs make.
inline constexpr std::size_t measuredInRuns = 256;

/// For the console: the numbers of `list`, measured or written; inline, so
/// that the report's rendering takes the short lists, most words' lists,
/// with no call of its own.
inline void handNumbers(console::NumberSink &sink, const ElencoRighe &list) {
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

/// The size of the line list rendered as the console renders a list of
/// integers: "[", the numbers with one blank between each two, "]".
std::size_t renderedListBytes(std::span<const std::uint8_t> list);

/// Renders the line list into the `renderedListBytes(list)` bytes at `out`, any
/// of the bytes up to `limit` being its to write; returns their end.
char *writeList(char *out, char *limit, std::span<const std::uint8_t> list);

/// A stretch of a long line list: its gaps, the number before its first, and
/// where its piece of the list's text begins, counted from the "[".
struct StretchStart {
  std::size_t gapOffset;
  std::uint64_t lineBefore;
  std::size_t outOffset;
};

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
StretchSum sumStretch(const std::uint8_t *from, const std::uint8_t *to);

/// Where stretch `k` of the `count` stretches of a list stands in it.
console::ListPiece pieceAt(std::size_t k, std::size_t count);

/// Gives each of `starts` (as `cutAtGaps` cuts them, and `sums[k]` the sum
/// of stretch k) the number before it and where its piece of the list's
/// text begins. Numbers that all have one width give the size of their
/// piece from their count; only a stretch whose numbers change width is
/// walked again here, and the numbers of a line change width once a power
/// of ten at most.
void placeStretches(std::span<const std::uint8_t> list, std::span<const StretchSum> sums,
                    std::vector<StretchStart> &starts);

/// Cuts the line list into stretches of about `gapBytes` bytes each, every
/// one starting where a gap does, into `stretchStarts` (their offsets
/// only), with one more at the end.
void cutAtGaps(std::span<const std::uint8_t> list, std::size_t gapBytes,
               std::vector<StretchStart> &stretchStarts);

} // namespace indicerighe

#endif // INDICERIGHE_RENDERING_H
