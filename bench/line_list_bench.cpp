// Cost of the three walks that the report of indicerighe makes along a line
// list: measuring its rendered size, cutting it into stretches and measuring
// each, rendering it.
// Over lists of two shapes: a word on nearly every line of a file of 5
// million lines (gaps of 0 to 3, one byte each), and a word of prose every
// 60 lines or so over a million numbers (one gap in eight takes two bytes).
//
// Usage: line_list_bench [benchmark flags]
//
// Every time comes with a reference measured in the same run: the list
// decoded a gap at a time and each number written by std::to_chars, which is
// one plain conversion of each number. Each benchmark counts the numbers it
// went through as its items.
#include "indicerighe/line_list.h"
#include "indicerighe/rendering.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

using namespace indicerighe;

namespace {

struct LineList {
  std::vector<std::uint8_t> gaps;
  std::size_t numbers = 0;
};

/// `count` numbers, the gaps between them drawn from `gap`, from a fixed seed.
template <typename Gap> LineList makeList(std::size_t count, Gap gap) {
  std::mt19937_64 random(20261221);
  LineList list;
  list.gaps.resize(9 * count);
  std::uint8_t *out = list.gaps.data();
  for (std::size_t i = 0; i < count; ++i)
    out = writeGap(out, i == 0 ? std::uint64_t{1} : std::uint64_t{gap(random)});
  list.gaps.resize(static_cast<std::size_t>(out - list.gaps.data()));
  list.numbers = count;
  return list;
}

const LineList &everyLine() {
  static const LineList list = makeList(5'000'000, [](std::mt19937_64 &random) {
    const std::uint64_t draw = random() % 16;
    return draw == 0 ? 0u : (draw == 1 ? 2u : (draw == 2 ? 3u : 1u));
  });
  return list;
}

const LineList &prose() {
  static const LineList list = makeList(1'000'000, [](std::mt19937_64 &random) {
    std::geometric_distribution<std::uint64_t> gap(1.0 / 60);
    return gap(random);
  });
  return list;
}

const LineList &listNamed(std::int64_t shape) { return shape == 0 ? everyLine() : prose(); }

void setLabel(benchmark::State &state) {
  state.SetLabel(state.range(0) == 0 ? "every line" : "prose");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(listNamed(state.range(0)).numbers));
}

void referenceToChars(benchmark::State &state) {
  const LineList &list = listNamed(state.range(0));
  std::string text(renderedListBytes(list.gaps) + 32, '?');
  for (auto _ : state) {
    char *out = text.data();
    char *const end = text.data() + text.size();
    forEachLineNumber(list.gaps, [&](std::uint64_t riga, const std::uint8_t *) {
      out = std::to_chars(out, end, riga).ptr;
      *out++ = ' ';
    });
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  setLabel(state);
}

void measure(benchmark::State &state) {
  const LineList &list = listNamed(state.range(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(renderedListBytes(list.gaps));
  setLabel(state);
}

void cut(benchmark::State &state) {
  // Cut as the report cuts a long list, then each stretch added up, which
  // the report's workers share and this does in turn, and the stretches
  // placed from their sums.
  const LineList &list = listNamed(state.range(0));
  std::vector<StretchStart> starts;
  std::vector<StretchSum> sums;
  for (auto _ : state) {
    cutAtGaps(list.gaps, 4096, starts);
    sums.clear();
    for (std::size_t k = 0; k + 1 < starts.size(); ++k)
      sums.push_back(sumStretch(list.gaps.data() + starts[k].gapOffset,
                                list.gaps.data() + starts[k + 1].gapOffset));
    placeStretches(list.gaps, sums, starts);
    benchmark::DoNotOptimize(starts.data());
  }
  setLabel(state);
}

void render(benchmark::State &state) {
  const LineList &list = listNamed(state.range(0));
  std::string text(renderedListBytes(list.gaps), '?');
  for (auto _ : state) {
    benchmark::DoNotOptimize(writeList(text.data(), text.data() + text.size(), list.gaps));
    benchmark::ClobberMemory();
  }
  setLabel(state);
}

} // namespace

BENCHMARK(referenceToChars)->Arg(0)->Arg(1);
BENCHMARK(measure)->Arg(0)->Arg(1);
BENCHMARK(cut)->Arg(0)->Arg(1);
BENCHMARK(render)->Arg(0)->Arg(1);

BENCHMARK_MAIN();
