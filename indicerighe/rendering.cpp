#include "indicerighe/rendering.h"

#include "indicerighe/line_list.h"
#include "indicerighe/words.h"

#include <array>
#include <bit>
#include <cassert>
#include <cstring>

namespace indicerighe {

/// The sum of the 8 bytes of `word`, at most 8 * 255: the pairs summed in
/// 16-bit lanes, which then cannot carry into each other, and the lanes by
/// one multiplication that gathers them in the top lane. The order of the
/// bytes does not matter.
namespace {

std::uint64_t byteSum(std::uint64_t word) {
  constexpr std::uint64_t evenBytes = 0x00FF'00FF'00FF'00FF;
  const std::uint64_t lanes = (word & evenBytes) + (word >> 8 & evenBytes);
  return lanes * 0x0001'0001'0001'0001 >> 48;
}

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

} // namespace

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

namespace {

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

std::size_t renderedListBytes(std::span<const std::uint8_t> list) {
  return console::listPieceSize(ElencoRighe{list}, {});
}

char *writeList(char *out, char *limit, std::span<const std::uint8_t> list) {
  return console::formatListPieceTo({out, limit}, ElencoRighe{list}, {});
}

StretchSum sumStretch(const std::uint8_t *from, const std::uint8_t *to) {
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

console::ListPiece pieceAt(std::size_t k, std::size_t count) {
  // Every stretch holds numbers, so those before the first have some.
  return {k == 0, k + 1 == count, k > 0};
}

void placeStretches(std::span<const std::uint8_t> list, std::span<const StretchSum> sums,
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

void cutAtGaps(std::span<const std::uint8_t> list, std::size_t gapBytes,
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

} // namespace indicerighe
