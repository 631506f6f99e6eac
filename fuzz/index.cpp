// Fuzz target: the word index of indicerighe, fed a file through its own
// reading, then asked for words and for the bytes of its report, against the
// index of the text as the rules give it (the model of tests/support). The
// hash, its key, the bound on a run of probes and the number of threads that
// index the file come from the input, so a finding replays, and the hash that
// gives every word the same value is one of the choices: every route the
// index can take (a new key, the move to the tree) is a few mutations away,
// with one worker or several.
//
// Input: one byte for the route (bits 0-1 the bound, bit 2 the one-value
// hash, bits 3-5 the worker count less one), 16 for the key, one for where
// the file ends and the requests begin, then the file and the requests,
// which are words split as the program splits a line.
#include "support.h"

#include "console/console.h"
#include "index_model.h"
#include "indicerighe/indice.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace indicerighe;

namespace {

/// The team of `workers` threads, started once for the process: one worker
/// is the calling thread alone, as on a machine of one CPU. Starting the
/// threads anew took more than an input's indexing and report.
WorkerTeam &teamOf(std::size_t workers) {
  static std::array<std::unique_ptr<WorkerTeam>, 9> teams;
  std::unique_ptr<WorkerTeam> &team = teams.at(workers);
  if (team == nullptr)
    team = std::make_unique<WorkerTeam>(workers == 1 ? 0 : workers);
  return *team;
}

void check(const WordHash &hash, std::size_t maxProbe, std::size_t workers, std::string_view text,
           std::string_view requests) {
  const indexmodel::TextModel model(text);
  WorkerTeam &team = teamOf(workers);
  Indice index(hash, std::max<std::size_t>(team.size(), 1), maxProbe);
  {
    const fuzz::MemoryFile file(text);
    indicizza(file.fd(), index, team);
  }

  std::vector<std::string_view> asked;
  console::splitFields(requests, asked);
  // A word asked again is answered from the same entry: checking it once
  // costs the same for a word of many lines as for one of few.
  std::sort(asked.begin(), asked.end());
  asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
  const std::string differences = indexmodel::lookUpDifferences(index, model, asked);
  if (!differences.empty())
    std::fputs(differences.c_str(), stderr);
  FUZZ_CHECK(differences.empty());

  // The report's bytes, from the sorted parts merged range by range.
  FUZZ_CHECK(indexmodel::reportOf(std::move(index), team) == model.report());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  fuzz::Choices choices(data, size);
  const std::uint8_t route = choices.byte();
  // Under the one-value hash all words share one run of probes, and a new
  // word passes every word before it until a bound or the budget of probes
  // makes the table again: under the default bound, some 40 % of the
  // target's time. A bound of 64 leaves both ways to a new key within reach,
  // the bound by 65 words and the budget by a deep word looked up again and
  // again, for about a tenth of the probes.
  constexpr std::size_t keyedBounds[] = {0, 1, 4, WordTable::defaultMaxProbe};
  constexpr std::size_t oneValueBounds[] = {0, 1, 4, 64};
  const bool oneValue = (route & 4) != 0;
  const std::size_t maxProbe = (oneValue ? oneValueBounds : keyedBounds)[route & 3];
  const std::size_t workers = 1 + ((route >> 3) & 7);
  HashKey key{};
  for (int i = 0; i < 8; ++i) {
    key.k0 |= std::uint64_t{choices.byte()} << 8 * i;
    key.k1 |= std::uint64_t{choices.byte()} << 8 * i;
  }
  HashKeys keys{};
  for (std::size_t g = 0; g < hashKeyCount; ++g)
    keys[g] = {std::rotl(key.k0, static_cast<int>(g)), key.k1 ^ g};
  const std::size_t where = choices.byte();
  const std::string_view rest = choices.rest();
  const std::string_view requests = rest.substr(0, rest.size() * where / 256);
  const std::string_view text = rest.substr(requests.size());
  check(oneValue ? WordHash::oneValue() : WordHash(keys), maxProbe, workers, text, requests);
  return 0;
}
