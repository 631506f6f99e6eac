// Fuzz target: splitFields on arbitrary text. The words must be exactly the
// maximal runs of characters that are not white space, found here by a plain
// walk over the decoded characters, and both overloads must agree.
#include "support.h"

#include "console/scan.h"
#include "console/utf8.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string_view> runsOfNonWhiteSpace(std::string_view text) {
  std::vector<std::string_view> runs;
  std::size_t runStart = 0;
  bool inRun = false;
  for (std::size_t at = 0; at < text.size();) {
    const console::CodePoint c = console::decodeUtf8(text, at);
    const bool white = console::isWhiteSpace(c.value);
    if (white && inRun)
      runs.push_back(text.substr(runStart, at - runStart));
    else if (!white && !inRun)
      runStart = at;
    inRun = !white;
    at += c.length;
  }
  if (inRun)
    runs.push_back(text.substr(runStart));
  return runs;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  const std::vector<std::string_view> expected = runsOfNonWhiteSpace(text);

  const std::vector<std::string> words = console::splitFields(text);
  // The view overload clears what it is given first.
  std::vector<std::string_view> views = {"stale", "words"};
  console::splitFields(text, views);

  FUZZ_CHECK(words.size() == expected.size());
  FUZZ_CHECK(views.size() == expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    FUZZ_CHECK(!words[i].empty());
    FUZZ_CHECK(words[i] == expected[i]);
    // A view is the word where it stands in the text, not an equal copy.
    FUZZ_CHECK(views[i].data() == expected[i].data());
    FUZZ_CHECK(views[i].size() == expected[i].size());
  }
  return 0;
}
