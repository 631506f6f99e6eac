// Throughput of FileScanner and splitFields over one text file, as the word
// index and the deletion program use them: lines split into words, and words;
// and splitFields alone, over the lines already in memory.
//
// Usage: scan_bench [benchmark flags] FILE   (bench/run_scan_bench.sh makes FILE)
#include "console/scan.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace {

std::int64_t fileSize(const char *path) {
  struct stat info {};
  return ::stat(path, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
}

// Each iteration opens the file afresh; after the first one it comes from the
// page cache, as it does for wc -w run the same way.
console::OwnedFile openOrSkip(benchmark::State &state, const char *path) {
  console::OwnedFile file = console::OwnedFile::openForReading(path);
  if (!file.isOpen())
    state.SkipWithError("cannot open the file");
  return file;
}

void finish(benchmark::State &state, std::int64_t bytes, std::int64_t words) {
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["words"] = static_cast<double>(words);
}

void linesAndFields(benchmark::State &state, const char *path, std::int64_t bytes) {
  std::int64_t words = 0;
  std::vector<std::string_view> fields;
  for (auto _ : state) {
    const console::OwnedFile file = openOrSkip(state, path);
    if (!file.isOpen())
      return;
    console::FileScanner scanner(file.fd(), console::ScanMode::lines);
    words = 0;
    for (std::string_view line; scanner.nextPiece(line);) {
      console::splitFields(line, fields);
      words += static_cast<std::int64_t>(fields.size());
      benchmark::DoNotOptimize(fields.data());
    }
  }
  finish(state, bytes, words);
}

// The lines of the file read once into memory, so that splitFields is timed
// without the reads and the line search around it.
void fieldsAlone(benchmark::State &state, const char *path, std::int64_t bytes) {
  std::string held;
  held.reserve(static_cast<std::size_t>(bytes));
  std::vector<std::string_view> lines;
  {
    const console::OwnedFile file = openOrSkip(state, path);
    if (!file.isOpen())
      return;
    console::FileScanner scanner(file.fd(), console::ScanMode::lines);
    // Reserved for the whole file, so the views stay valid while it grows.
    for (std::string_view line; scanner.nextPiece(line);) {
      const std::size_t at = held.size();
      held.append(line);
      held += '\n';
      lines.emplace_back(held.data() + at, line.size());
    }
  }
  std::int64_t words = 0;
  std::vector<std::string_view> fields;
  for (auto _ : state) {
    words = 0;
    for (const std::string_view line : lines) {
      console::splitFields(line, fields);
      words += static_cast<std::int64_t>(fields.size());
      benchmark::DoNotOptimize(fields.data());
    }
  }
  finish(state, bytes, words);
}

void wordViews(benchmark::State &state, const char *path, std::int64_t bytes) {
  std::int64_t words = 0;
  for (auto _ : state) {
    const console::OwnedFile file = openOrSkip(state, path);
    if (!file.isOpen())
      return;
    console::FileScanner scanner(file.fd(), console::ScanMode::words);
    words = 0;
    for (std::string_view word; scanner.nextPiece(word);) {
      ++words;
      benchmark::DoNotOptimize(word.data());
    }
  }
  finish(state, bytes, words);
}

// The copying variant, as a program that keeps its words calls it.
void wordCopies(benchmark::State &state, const char *path, std::int64_t bytes) {
  std::int64_t words = 0;
  for (auto _ : state) {
    const console::OwnedFile file = openOrSkip(state, path);
    if (!file.isOpen())
      return;
    console::FileScanner scanner(file.fd(), console::ScanMode::words);
    words = 0;
    for (std::string word; scanner.nextPiece(word);) {
      ++words;
      benchmark::DoNotOptimize(word.data());
    }
  }
  finish(state, bytes, words);
}

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s [benchmark flags] FILE\n", argv[0]);
    return 2;
  }
  const char *path = argv[1];
  const std::int64_t bytes = fileSize(path);
  if (bytes < 0) {
    std::fprintf(stderr, "%s: cannot stat %s\n", argv[0], path);
    return 2;
  }
  for (const auto &[name, run] :
       {std::pair{"lines+splitFields", &linesAndFields}, std::pair{"splitFields", &fieldsAlone},
        std::pair{"words", &wordViews}, std::pair{"words/copied", &wordCopies}})
    benchmark::RegisterBenchmark(name, run, path, bytes)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
