// Fuzz target: cancella on arbitrary word lists, against a plain walk written
// here from the rules, over counts up to both ends of the 64-bit range.
//
// Input: text split into words as a file in words mode would be; a word of
// one byte from 0x01 to 0x08 stands for a number at or beside the ends of the
// range, so that the corners are a mutation away.
#include "support.h"

#include "console/console.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The program's own source, with its main out of the way of libFuzzer's:
// cancellazioni is one source file that holds cancella beside its main, so
// this is the one place that includes a program's .cpp (indicerighe's engine,
// by contrast, is a library that its tests link). Its main ends without a
// return, which only main may do, hence the pragma.
#define main cancellazioniMain
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type"
#include "cancellazioni/cancellazioni.cpp"
#pragma clang diagnostic pop
#undef main

namespace {

constexpr std::string_view corners[] = {
    "9223372036854775807",
    "-9223372036854775808",
    "9223372036854775808",
    "-9223372036854775809",
    "-1",
    "0",
    "9223372036854775806",
    "-9223372036854775807",
};

/// At most one sign, then one or more ASCII digits, in base 10 within range.
std::optional<std::int64_t> count(std::string_view word) {
  bool negative = false;
  if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
    negative = word.front() == '-';
    word.remove_prefix(1);
  }
  if (word.empty())
    return std::nullopt;
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t magnitude = 0;
  for (const char c : word) {
    if (c < '0' || c > '9')
      return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (limit - digit) / 10)
      return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (!negative)
    return static_cast<std::int64_t>(magnitude);
  return magnitude == std::uint64_t{1} << 63 ? std::numeric_limits<std::int64_t>::min()
                                             : -static_cast<std::int64_t>(magnitude);
}

/// The walk: a number word inside a removed stretch does nothing; a resume
/// position before the first word is the first word; one past the 64-bit
/// range is past the end and stops the walk.
std::vector<std::string_view> walk(const std::vector<std::string_view> &words) {
  const auto len = static_cast<std::int64_t>(words.size());
  std::vector<std::string_view> kept;
  const auto keep = [&](std::int64_t from, std::int64_t to) {
    for (std::int64_t j = from; j < to; ++j)
      kept.push_back(words[static_cast<std::size_t>(j)]);
  };
  std::int64_t resume = 0;
  for (std::int64_t i = 0; i < len; ++i) {
    const std::optional<std::int64_t> n = count(words[static_cast<std::size_t>(i)]);
    if (!n || resume > i)
      continue;
    keep(resume, i);
    if (*n > std::numeric_limits<std::int64_t>::max() - i - 1)
      return kept;
    resume = i + 1 + *n;
    if (resume < 0)
      resume = 0;
    if (resume > len)
      return kept;
  }
  keep(resume, len);
  return kept;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  std::vector<std::string_view> words;
  console::splitFields(text, words);
  std::size_t numbers = 0;
  bool reachesBack = false;
  // The program notes the kept stretches while it reads the words, as here.
  Reading reading;
  Parole &parole = reading.parole;
  Walker<EarlyResult> walker(reading.early);
  for (std::string_view &word : words) {
    if (word.size() == 1 && word[0] >= 0x01 && word[0] <= 0x08)
      word = corners[word[0] - 1];
    if (const std::optional<std::int64_t> n = count(word)) {
      ++numbers;
      reachesBack = reachesBack || *n < -1;
    }
    parole.append(word);
    walker.step(parole.text(), parole.text().size() - word.size());
  }
  walker.finish(parole.text());
  const std::string before(parole.text());

  // And a walk over the whole list measures the same.
  LengthCounter replay;
  walkAll(parole, replay);
  FUZZ_CHECK(replay.bytes() == reading.early.bytes());

  Parole risultato = cancella(parole, reading.early.bytes());
  FUZZ_CHECK(risultato.text().size() == reading.early.bytes());
  const std::vector<std::string_view> expected = walk(words);

  FUZZ_CHECK(parole.text() == before);
  FUZZ_CHECK(parole.size() == words.size());
  // Each number word ends at most one kept stretch, and a stretch is at most
  // the whole list.
  FUZZ_CHECK(risultato.size() <= (numbers + 1) * words.size());
  FUZZ_CHECK(risultato.size() == expected.size());
  std::string joined;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (i > 0)
      joined += ' ';
    joined += expected[i];
  }
  FUZZ_CHECK(risultato.text() == joined);
  FUZZ_CHECK(risultato.String() == "[" + joined + "]");
  FUZZ_CHECK(risultato.lista() == "[" + joined + "]");

  // The result from the stretches noted while reading is the same, made in
  // the word list itself, in a list of its own or by walking again. Without
  // a count that reaches back, it is always made in the word list.
  FUZZ_CHECK(reading.early.inPlace() || reachesBack || reading.early.gaveUp());
  const bool inPlace = reading.early.inPlace();
  Parole early = reading.early.risultato(parole);
  FUZZ_CHECK(early.text() == joined);
  FUZZ_CHECK(early.size() == expected.size());
  FUZZ_CHECK(early.lista() == "[" + joined + "]");
  FUZZ_CHECK(inPlace ? parole.text().empty() : parole.text() == before);
  return 0;
}
