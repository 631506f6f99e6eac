// File: tests/support/index_model.h
// The word index of indicerighe checked against a model of it: the look-ups
// and the report's bytes. The unit test builds an ordered map from each word
// to its line numbers; the fuzz target, which needs one per input, takes the
// index of a text as the rules give it (`TextModel`), made by one sort.
#ifndef INDICERIGHE_INDEX_MODEL_H
#define INDICERIGHE_INDEX_MODEL_H

#include "console/console.h"
#include "indicerighe/indice.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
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

/// The index of `text` as the rules give it: lines end at 0x0A, a last line
/// needs none, every line counts, and the words of a line are those that
/// `console::splitFields` finds. Its words are views into `text`, which must
/// outlive it.
class TextModel {
public:
  explicit TextModel(std::string_view text);

  /// The line numbers of `word`, in order, or none when it is not in the text.
  std::optional<std::span<const std::int64_t>> linesOf(std::string_view word) const;

  /// "%s: %v" for each word, in byte order, one line each.
  std::string report() const;

private:
  struct Entry {
    std::string_view parola;
    std::size_t first; // of its line numbers in lines_
    std::size_t count;
  };
  std::vector<Entry> entries_; // in byte order of the words
  std::vector<std::int64_t> lines_;
};

/// Appends the list form of `numbers`, "[1 3 3]" or "[]", written here rather
/// than by `console`, so that a fault in the renderer that the program uses
/// shows too.
inline void appendList(std::string &out, std::span<const std::int64_t> numbers) {
  out += '[';
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0)
      out += ' ';
    char digits[24];
    const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, numbers[i]);
    out.append(digits, written.ptr);
  }
  out += ']';
}

/// Appends the report line of `parola` with `numbers`, "%s: %v" and a line
/// feed.
inline void appendReportLine(std::string &out, std::string_view parola,
                             std::span<const std::int64_t> numbers) {
  out += parola;
  out += ": ";
  appendList(out, numbers);
  out += '\n';
}

inline std::optional<std::span<const std::int64_t>> linesOf(const Model &model,
                                                            std::string_view word) {
  const auto found = model.find(word);
  if (found == model.end())
    return std::nullopt;
  return std::span<const std::int64_t>(found->second);
}

inline std::optional<std::span<const std::int64_t>> linesOf(const TextModel &model,
                                                            std::string_view word) {
  return model.linesOf(word);
}

/// The line numbers of the list of `voce`, in order.
inline std::vector<std::int64_t> lineNumbersOf(const Voce &voce) {
  std::vector<std::int64_t> numbers;
  indicerighe::forEachLineNumber(voce.lineList(), [&](std::uint64_t line, const std::uint8_t *) {
    numbers.push_back(static_cast<std::int64_t>(line));
  });
  return numbers;
}

/// How the index's answers to look-ups of `words` differ from the model's
/// (a `Model` or a `TextModel`), one line for each word that differs; empty
/// when none does. An answer is whether the word is there, with which line
/// numbers, and the line that the program prints for it.
template <typename AnyModel>
std::string lookUpDifferences(Indice &indice, const AnyModel &model,
                              std::span<const std::string_view> words) {
  std::string differences;
  for (const std::string_view word : words) {
    const Voce *const voce = indice.find(word);
    const std::optional<std::span<const std::int64_t>> expected = linesOf(model, word);
    std::string difference;
    if ((voce == nullptr) != !expected.has_value())
      difference = voce == nullptr ? "missing from the index" : "in the index, not in the model";
    else if (voce != nullptr && voce->parola() != word)
      difference = "found as another word";
    else if (voce != nullptr && !std::ranges::equal(lineNumbersOf(*voce), *expected))
      difference = "other line numbers";
    std::string answer = "righe ";
    appendList(answer, expected.value_or(std::span<const std::int64_t>()));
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

/// The report as the model gives it: "%s: %v" for each word, in byte order.
inline std::string reportOf(const Model &model) {
  std::string report;
  for (const auto &[word, lines] : model)
    appendReportLine(report, word, lines);
  return report;
}

inline std::string reportOf(const TextModel &model) { return model.report(); }

} // namespace indexmodel

#endif // INDICERIGHE_INDEX_MODEL_H
