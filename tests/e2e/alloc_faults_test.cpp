// Memory refused at every point of a run, on whichever thread asks for it:
// the k-th allocation of a run made to fail (alloc_faults.cpp), for every k
// from the first to one past the last, alone or with every one after it;
// and the address space limited (RLIMIT_AS) in small steps from what the
// program needs to start to past what its run needs. Every run must end
// within seconds with the normal output, or with its beginning and then
// "memoria esaurita", status 2, and nothing on stderr: never a hang, a
// signal, a corrupted heap. indicerighe runs on one, two and eight workers
// over a text that takes every path its threads share (several batches,
// table growths, line lists moved to larger pieces, report ranges, and one
// long line rendered in stretches); cancellazioni and prepagata, which run
// on one thread, show the same.
#include "checks.h"
#include "runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Subject {
  const char *name;
  const char *path;
  bool readsAFile;
  /// The runs of each sweep of failing allocations are cut into so many
  /// tests, every `shards`-th allocation each, which CTest runs side by side.
  unsigned shards;
};

constexpr Subject subjects[] = {
#ifdef INDICERIGHE_1
    {"indicerighe_1", INDICERIGHE_1, true, 1}, {"indicerighe_2", INDICERIGHE_2, true, 2},
    {"indicerighe_8", INDICERIGHE_8, true, 6},
#endif
#ifdef CANCELLAZIONI
    {"cancellazioni", CANCELLAZIONI, true, 1},
#endif
#ifdef PREPAGATA
    {"prepagata", PREPAGATA, false, 1},
#endif
};

// More batches than the ring of eight workers holds, so that the reading
// thread waits for them; a word on every line, whose report line is long
// (its list more than 64 KiB of gaps); and long words, few to a line, for
// a small part of the work that those bytes would otherwise take.
std::string indexText() {
  std::string text;
  for (int i = 0; i < 70000; ++i)
    text += "a parola_piuttosto_lunga_numero_" + std::to_string(i % 2000) + "\n";
  return text;
}

/// The options of the ordinary run of `subject`, its file written to `dir`.
e2e::Options ordinaryRun(const Subject &subject, const e2e::TempDir &dir) {
  e2e::Options options;
  options.timeout = std::chrono::seconds(20);
  const std::string_view name = subject.name;
  if (name.starts_with("indicerighe")) {
    options.args = {dir.write("testo.txt", indexText())};
    options.stdinBytes = "? a\n? w7\nx y\n? assente\n";
  } else if (name == "cancellazioni") {
    std::string words;
    for (int i = 0; i < 300; ++i)
      words += "parola" + std::to_string(i) + (i % 7 == 0 ? " 2 " : i % 11 == 0 ? " -3 " : " ");
    options.args = {dir.write("parole.txt", words)};
  } else {
    options.stdinBytes = "a\nb\n50\nc\n20\nc\n1000\nx\na\ne\n";
  }
  return options;
}

/// Sets an environment variable of the runs to come, and takes it away.
class Environment {
public:
  Environment(const char *name, const std::string &value) : name_(name) {
    ::setenv(name, value.c_str(), 1);
  }
  ~Environment() { ::unsetenv(name_); }
  Environment(const Environment &) = delete;
  Environment &operator=(const Environment &) = delete;

private:
  const char *name_;
};

/// The normal run's output and how many allocations it counted.
struct Normal {
  std::string out;
  std::uint64_t allocations;
};

Normal normalRun(const Subject &subject, const e2e::Options &options, const e2e::TempDir &dir) {
  const std::string countPath = dir.path() + "/count";
  const Environment count("ALLOC_FAULTS_COUNT", countPath);
  const e2e::Result r = e2e::run(subject.path, options);
  e2e::expectCleanEnd(r);
  return {r.out, std::stoull(e2e::readFile(countPath))};
}

/// Empty when `r` is the normal output, or its beginning then "memoria
/// esaurita" with status 2, nothing on stderr; else what is wrong.
std::string wrongEnd(const e2e::Result &r, const std::string &normal) {
  if (r.timedOut)
    return "did not end";
  if (r.signal != 0)
    return "killed by signal " + std::to_string(r.signal);
  if (!r.err.empty())
    return "stderr: " + e2e::quoted(r.err, 200);
  if (r.status == 0)
    return r.out == normal ? "" : "status 0 and not the normal output";
  const std::string_view said = "memoria esaurita\n";
  if (r.status != 2)
    return "status " + std::to_string(r.status);
  const std::string_view out = r.out;
  if (!out.ends_with(said) ||
      !std::string_view(normal).starts_with(out.substr(0, out.size() - said.size())))
    return "status 2, but not the normal output's beginning and then \"memoria esaurita\": " +
           e2e::quoted(out.substr(out.size() < 80 ? 0 : out.size() - 80), 100);
  return "";
}

/// One test of failing allocations: a subject's runs whose failing
/// allocation, counted from 0, leaves `shard` when divided by its `shards`.
struct Shard {
  Subject subject;
  unsigned shard;
};

std::vector<Shard> shards() {
  std::vector<Shard> list;
  for (const Subject &subject : subjects)
    for (unsigned shard = 0; shard < subject.shards; ++shard)
      list.push_back({subject, shard});
  return list;
}

// Name the rows in the test's output.
[[maybe_unused]] void PrintTo(const Subject &subject, std::ostream *out) { *out << subject.name; }
[[maybe_unused]] void PrintTo(const Shard &row, std::ostream *out) {
  *out << row.subject.name << " " << row.shard + 1 << "/" << row.subject.shards;
}

class AllocFaults : public testing::TestWithParam<Shard> {};

// The k-th allocation fails, alone (`onward` false) or with all after it.
void failEachAllocation(const Shard &row, bool onward) {
  const Subject &subject = row.subject;
  const e2e::TempDir dir;
  e2e::Options options = ordinaryRun(subject, dir);
  std::optional<Environment> arm;
  if (!subject.readsAFile)
    arm.emplace("ALLOC_FAULTS_ARM", "start");
  const Normal normal = normalRun(subject, options, dir);
  ASSERT_GT(normal.allocations, 0u);
  options.timeout = std::chrono::seconds(10);
  for (std::uint64_t k = 1 + row.shard; k <= normal.allocations + 1; k += subject.shards) {
    const Environment fault("ALLOC_FAULTS", std::to_string(k) + (onward ? "+" : ""));
    const std::string wrong = wrongEnd(e2e::run(subject.path, options), normal.out);
    if (!wrong.empty()) {
      ADD_FAILURE() << "allocation " << k << (onward ? " and after" : "") << " of "
                    << normal.allocations << " failing: " << wrong;
      return; // the first is enough to see
    }
  }
}

TEST_P(AllocFaults, OneAllocationFails) { failEachAllocation(GetParam(), false); }

TEST_P(AllocFaults, EveryAllocationFromOneOnFails) { failEachAllocation(GetParam(), true); }

INSTANTIATE_TEST_SUITE_P(Programs, AllocFaults, testing::ValuesIn(shards()),
                         [](const testing::TestParamInfo<Shard> &row) {
                           return std::string(row.param.subject.name) +
                                  (row.param.subject.shards == 1
                                       ? ""
                                       : "_" + std::to_string(row.param.shard + 1));
                         });

class AddressSpaceLimits : public testing::TestWithParam<Subject> {};

// The address space limited from about what it takes to start the program to
// past the peak of its run, in steps of 1/48 of that span.
TEST_P(AddressSpaceLimits, FromStartToPastThePeak) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer maps terabytes of shadow memory at start, which no address "
                  "space limit (RLIMIT_AS) leaves room for; the failing allocations above "
                  "run under it instead";
#else
  if (std::getenv("E2E_WRAPPER") != nullptr)
    GTEST_SKIP() << "under E2E_WRAPPER the wrapper's own memory counts against the limit";
  const Subject &subject = GetParam();
  const e2e::TempDir dir;
  e2e::Options options = ordinaryRun(subject, dir);
  const e2e::Result plain = e2e::run(subject.path, options);
  e2e::expectCleanEnd(plain);
  options.timeout = std::chrono::seconds(10);
  const auto under = [&](std::size_t limit) {
    options.addressSpaceLimit = limit;
    return e2e::run(subject.path, options);
  };
  // The least limit under which the run gives its normal output, and the
  // least under which it gets as far as its own code (the loader needs room
  // for the libraries first, and says so on stderr with a status of its own).
  const auto least = [&](std::size_t low, std::size_t high, auto fits) {
    while (high - low > (std::size_t{1} << 20)) {
      const std::size_t middle = low + (high - low) / 2;
      (fits(under(middle)) ? high : low) = middle;
    }
    return high;
  };
  std::size_t enough = std::size_t{64} << 20;
  // 16 GiB at most, or half the address space of a 32-bit machine.
  const std::uint64_t most = std::min<std::uint64_t>(std::uint64_t{1} << 34, SIZE_MAX / 2);
  while (under(enough).out != plain.out) {
    enough *= 2;
    ASSERT_LT(std::uint64_t{enough}, most) << "no limit gives the normal output";
  }
  const std::size_t fitting =
      least(0, enough, [&](const e2e::Result &r) { return r.status == 0 && r.out == plain.out; });
  const std::size_t starting = least(0, fitting, [&](const e2e::Result &r) {
    return r.err.empty() && (r.status == 0 || r.status == 2);
  });
  const std::size_t top = fitting + (fitting - starting) / 4;
  constexpr std::size_t steps = 48;
  for (std::size_t i = 0; i <= steps; ++i) {
    const std::size_t limit = starting + (top - starting) * i / steps;
    const std::string wrong = wrongEnd(under(limit), plain.out);
    if (!wrong.empty()) {
      ADD_FAILURE() << "under a limit of " << (limit >> 10) << " KiB (normal output from "
                    << (fitting >> 10) << " KiB): " << wrong;
      return;
    }
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(Programs, AddressSpaceLimits, testing::ValuesIn(subjects),
                         [](const testing::TestParamInfo<Subject> &row) {
                           return std::string(row.param.name);
                         });

} // namespace
