#include "index_model.h"

namespace indexmodel {

namespace {

/// <0, 0 or >0 as `a` comes before, is, or comes after `b` in byte order,
/// bytes as unsigned values, a prefix first. A loop of its own rather than
/// memcmp: a fuzz build hands every memcmp to the fuzzer, which learns
/// nothing from the model's.
int compareBytes(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i)
    if (a[i] != b[i])
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
  return a.size() < b.size() ? -1 : a.size() == b.size() ? 0 : 1;
}

} // namespace

TextModel::TextModel(std::string_view text) {
  struct Occurrence {
    std::string_view parola;
    std::int64_t numeroRiga;
  };
  std::vector<Occurrence> occurrences;
  std::vector<std::string_view> words;
  std::int64_t line = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    ++line;
    console::splitFields(text.substr(0, end), words);
    for (const std::string_view word : words)
      occurrences.push_back({word, line});
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  // Each word's occurrences together, in the order of their lines.
  std::sort(occurrences.begin(), occurrences.end(), [](const Occurrence &a, const Occurrence &b) {
    const int order = compareBytes(a.parola, b.parola);
    return order != 0 ? order < 0 : a.numeroRiga < b.numeroRiga;
  });
  lines_.reserve(occurrences.size());
  for (const Occurrence &occurrence : occurrences) {
    if (entries_.empty() || compareBytes(entries_.back().parola, occurrence.parola) != 0)
      entries_.push_back({occurrence.parola, lines_.size(), 0});
    ++entries_.back().count;
    lines_.push_back(occurrence.numeroRiga);
  }
}

std::optional<std::span<const std::int64_t>> TextModel::linesOf(std::string_view word) const {
  const auto found =
      std::partition_point(entries_.begin(), entries_.end(), [&](const Entry &entry) {
        return compareBytes(entry.parola, word) < 0;
      });
  if (found == entries_.end() || compareBytes(found->parola, word) != 0)
    return std::nullopt;
  return std::span<const std::int64_t>(lines_).subspan(found->first, found->count);
}

std::string TextModel::report() const {
  std::string report;
  for (const Entry &entry : entries_)
    appendReportLine(report, entry.parola,
                     std::span<const std::int64_t>(lines_).subspan(entry.first, entry.count));
  return report;
}

} // namespace indexmodel
