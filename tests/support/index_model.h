// File: tests/support/index_model.h
// The word index of indicerighe checked against a model of it, an ordered map
// from each word to its line numbers: the look-ups and the report's bytes. For
// the unit test and the fuzz target, which link the engine.
#ifndef INDICERIGHE_INDEX_MODEL_H
#define INDICERIGHE_INDEX_MODEL_H

#include "console/console.h"
#include "indicerighe/indice.h"

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace indexmodel {

using indicerighe::Indice;
using indicerighe::Voce;
using indicerighe::WorkerTeam;

/// Each word, and the number of each line it is on, once for each time.
using Model = std::map<std::string, std::vector<std::int64_t>, std::less<>>;

/// The line numbers of the list of `voce`, in order.
inline std::vector<std::int64_t> lineNumbersOf(const Voce &voce) {
  std::vector<std::int64_t> numbers;
  indicerighe::forEachLineNumber(voce.lineList(), [&](std::uint64_t line, const std::uint8_t *) {
    numbers.push_back(static_cast<std::int64_t>(line));
  });
  return numbers;
}

/// How the index's answers to look-ups of `words` differ from the model's,
/// one line for each word that differs; empty when none does. An answer is
/// whether the word is there, with which line numbers, and the line that the
/// program prints for it.
inline std::string lookUpDifferences(Indice &indice, const Model &model,
                                     std::span<const std::string_view> words) {
  std::string differences;
  for (const std::string_view word : words) {
    const Voce *const voce = indice.find(word);
    const auto expected = model.find(word);
    std::string difference;
    if ((voce == nullptr) != (expected == model.end()))
      difference = voce == nullptr ? "missing from the index" : "in the index, not in the model";
    else if (voce != nullptr && voce->parola() != word)
      difference = "found as another word";
    else if (voce != nullptr && lineNumbersOf(*voce) != expected->second)
      difference = "other line numbers";
    std::string answer = "righe ";
    answer += expected == model.end()
                  ? std::string("[]")
                  : console::formatValue(std::span<const std::int64_t>(expected->second));
    if (difference.empty() &&
        console::formatText("%s %v", "righe", indicerighe::righeDi(voce)) != answer)
      difference = "another answer line";
    if (difference.empty())
      continue;
    differences += '"';
    differences += word;
    differences += "\": ";
    differences += difference;
    differences += '\n';
  }
  return differences;
}

/// The report of the index, which it consumes, sorted and rendered on `team`.
inline std::string reportOf(Indice indice, WorkerTeam &team) {
  std::string report;
  indicerighe::stampaIndice(std::move(indice), team,
                            [&](indicerighe::Chunk &chunk) { report += chunk.lines(); });
  return report;
}

/// The report as the model gives it: "%s: %v" for each word, in byte order,
/// each line put together from its pieces, which costs the fuzz target less
/// than a pattern filled for each.
inline std::string reportOf(const Model &model) {
  std::string report;
  for (const auto &[word, lines] : model) {
    report += word;
    report += ": ";
    report += console::formatValue(std::span<const std::int64_t>(lines));
    report += '\n';
  }
  return report;
}

} // namespace indexmodel

#endif // INDICERIGHE_INDEX_MODEL_H
