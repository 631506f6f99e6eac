// Cost of a report line of the word index, "%s: %v\n" with a word and its
// line numbers, for lists of 1,000 and 100,000 numbers between 1 and 3
// million, and the memory that one such line holds while it is being made.
//
// Usage: output_bench [benchmark flags]
//
// Every time comes with a reference measured in the same run: the same line put
// together with std::to_chars in a buffer made once, with room for the widest
// numbers, which is no allocation and one conversion of each number. Each
// benchmark reports its "peak/line" counter: the most heap memory held at once
// while one line is made, as a multiple of the line.
#include "console/output.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <random>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

// Every allocation of the process goes through here and is counted; each block
// carries its size in front of it so that an unsized delete can take it off.
namespace {
std::size_t heldBytes = 0;
std::size_t peakBytes = 0;
constexpr std::size_t header = alignof(std::max_align_t);

void *allocate(std::size_t size) {
  auto *block = static_cast<unsigned char *>(std::malloc(size + header));
  if (block == nullptr)
    throw std::bad_alloc();
  *reinterpret_cast<std::size_t *>(block) = size;
  heldBytes += size;
  if (heldBytes > peakBytes)
    peakBytes = heldBytes;
  return block + header;
}

void release(void *pointer) {
  if (pointer == nullptr)
    return;
  auto *block = static_cast<unsigned char *>(pointer) - header;
  heldBytes -= *reinterpret_cast<std::size_t *>(block);
  std::free(block);
}
} // namespace

void *operator new(std::size_t size) { return allocate(size); }
void *operator new[](std::size_t size) { return allocate(size); }
void operator delete(void *pointer) noexcept { release(pointer); }
void operator delete[](void *pointer) noexcept { release(pointer); }
void operator delete(void *pointer, std::size_t) noexcept { release(pointer); }
void operator delete[](void *pointer, std::size_t) noexcept { release(pointer); }

namespace {

const std::string word = "precipitevolissimevolmente";

// Non-decreasing, with repeats (a word twice on one line), spread evenly from
// one million up to about three million whatever the count.
std::vector<std::int64_t> lineNumbers(std::size_t count) {
  std::mt19937_64 random(count);
  const std::uint64_t widest = 4'000'000 / count;
  std::vector<std::int64_t> numbers;
  numbers.reserve(count);
  std::int64_t number = 1'000'000;
  for (std::size_t i = 0; i < count; ++i) {
    number += static_cast<std::int64_t>(random() % (widest + 1));
    numbers.push_back(number);
  }
  return numbers;
}

/// The most memory held at once while `make` runs, over the size it reports.
template <typename Make> double peakPerLine(Make make) {
  const std::size_t before = heldBytes;
  peakBytes = heldBytes;
  const std::size_t line = make();
  return static_cast<double>(peakBytes - before) / static_cast<double>(line);
}

void formatList(benchmark::State &state) {
  const std::vector<std::int64_t> numbers = lineNumbers(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string line = console::formatText("%s: %v\n", word, numbers);
    bytes = line.size();
    benchmark::DoNotOptimize(line.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  state.counters["peak/line"] =
      peakPerLine([&] { return console::formatText("%s: %v\n", word, numbers).size(); });
}

// The same numbers held in blocks of 4,096, as a program that keeps long
// lists in blocks hands them over.
void formatPieces(benchmark::State &state) {
  const std::vector<std::int64_t> numbers = lineNumbers(static_cast<std::size_t>(state.range(0)));
  std::vector<std::span<const std::int64_t>> pieces;
  for (std::size_t at = 0; at < numbers.size(); at += 4096)
    pieces.push_back(
        std::span(numbers).subspan(at, std::min<std::size_t>(4096, numbers.size() - at)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string line = console::formatText("%s: %v\n", word, pieces);
    bytes = line.size();
    benchmark::DoNotOptimize(line.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  state.counters["peak/line"] =
      peakPerLine([&] { return console::formatText("%s: %v\n", word, pieces).size(); });
}

// printText as the word index calls it, into the null device.
void printList(benchmark::State &state) {
  const std::vector<std::int64_t> numbers = lineNumbers(static_cast<std::size_t>(state.range(0)));
  const std::size_t bytes = console::formatText("%s: %v\n", word, numbers).size();
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, STDOUT_FILENO);
  for (auto _ : state)
    console::printText("%s: %v\n", word, numbers);
  const double peak = peakPerLine([&] {
    console::printText("%s: %v\n", word, numbers);
    return bytes;
  });
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(null);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  state.counters["peak/line"] = peak;
}

// The reference: the same bytes into a buffer that is already there.
void toCharsFloor(benchmark::State &state) {
  const std::vector<std::int64_t> numbers = lineNumbers(static_cast<std::size_t>(state.range(0)));
  std::vector<char> buffer(word.size() + 4 + numbers.size() * 21);
  std::size_t bytes = 0;
  for (auto _ : state) {
    char *next = buffer.data();
    next = word.copy(next, word.size()) + next;
    *next++ = ':';
    *next++ = ' ';
    *next++ = '[';
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      if (i > 0)
        *next++ = ' ';
      next = std::to_chars(next, buffer.data() + buffer.size(), numbers[i]).ptr;
    }
    *next++ = ']';
    *next++ = '\n';
    bytes = static_cast<std::size_t>(next - buffer.data());
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  state.counters["peak/line"] = 0;
}

} // namespace

BENCHMARK(formatList)->Arg(1'000)->Arg(100'000);
BENCHMARK(formatPieces)->Arg(1'000)->Arg(100'000);
BENCHMARK(printList)->Arg(1'000)->Arg(100'000);
BENCHMARK(toCharsFloor)->Arg(1'000)->Arg(100'000);

BENCHMARK_MAIN();
