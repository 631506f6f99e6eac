/*
 * Holds the checks the end-to-end tests share: how a run ended, whether its output matches, and
 * helpers that read a file or quote bytes for a message. When two outputs differ, sameOutput finds
 * the first differing byte and the line it is in, and shownLine cuts that line down and escapes
 * it, so that invisible bytes can be told apart in the report.
 */
#include "checks.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace e2e {
namespace {

// Around the first byte that differs, a long line shows this many bytes.
constexpr std::size_t shownBefore = 40;
constexpr std::size_t shownInAll = 100;

void appendEscaped(std::string &into, std::string_view bytes) {
  for (const char c : bytes) {
    // Where char is signed, byte 0xE9 would widen to a negative number and come out as FFFFFFE9
    // instead of E9.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      into += "\\n";
    } else if (c == '\t') {
      into += "\\t";
    } else if (c == '"' || c == '\\') {
      into += '\\';
      into += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(byte));
      into += hex;
    } else {
      into += c;
    }
  }
}

// "12 bytes in 2 lines", a last line without its line feed counted too.
std::string sizeOf(std::string_view text) {
  const auto feeds = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  // The empty test comes first because back() on an empty view is undefined. "a\nb" counts as 2
  // lines, an empty text as 0.
  const std::size_t lines = feeds + (text.empty() || text.back() == '\n' ? 0 : 1);
  return std::to_string(text.size()) + (text.size() == 1 ? " byte in " : " bytes in ") +
         std::to_string(lines) + (lines == 1 ? " line" : " lines");
}

// The line of `text` that starts at `start`, with its line feed, as shown:
// quoted, and only around byte `at` of the text when the line is long.
std::string shownLine(std::string_view text, std::size_t start, std::size_t at) {
  // Reached when this text is empty or stops right after a line feed while the other one goes on.
  if (start >= text.size())
    return "(none: the output ends before this line)";
  const std::size_t feed = text.find('\n', start);
  const std::size_t end = feed == std::string_view::npos ? text.size() : feed + 1;
  std::size_t from = start;
  std::size_t to = end;
  // For a 300-byte line that differs 150 bytes in, bytes 110 to 209 are shown; for a difference 10
  // bytes in, the first 100.
  if (end - start > shownInAll) {
    // No line feed lies between `start` and `at`, so `at` is in this line.
    from = at - std::min(at - start, shownBefore);
    to = std::min(end, from + shownInAll);
  }
  // The dots stay outside the quotes, so they cannot be mistaken for output.
  std::string shown = from > start ? "..." : "";
  shown += '"';
  appendEscaped(shown, text.substr(from, to - from));
  shown += '"';
  if (to < end)
    shown += "...";
  return shown;
}

} // namespace

// These checks do not stop the test, so one failure still reports the other three.
void expectCleanEnd(const Result &r, int status) {
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.err, "");
}

testing::AssertionResult sameOutput(const char *actualExpression, const char *expectedExpression,
                                    std::string_view actual, std::string_view expected) {
  if (actual == expected)
    return testing::AssertionSuccess();
  const std::size_t at = static_cast<std::size_t>(
      std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end()).first -
      actual.begin());
  const std::string_view same = actual.substr(0, at);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(same.begin(), same.end(), '\n'));
  const std::size_t lastFeed = same.rfind('\n');
  const std::size_t start = lastFeed == std::string_view::npos ? 0 : lastFeed + 1;
  return testing::AssertionFailure()
         << actualExpression << " is not " << expectedExpression << ": line " << line
         << " is the first that differs, at its byte " << at - start + 1 << "\n"
         << "  expected: " << shownLine(expected, start, at) << "\n"
         << "  actual:   " << shownLine(actual, start, at) << "\n"
         << "  (expected " << sizeOf(expected) << ", actual " << sizeOf(actual) << ")";
}

std::string readFile(const std::string &path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream.is_open()) {
    // The failure is recorded but the caller carries on with an empty text, so it must check for
    // that if it matters.
    ADD_FAILURE() << "cannot open " << path;
    return "";
  }
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// `most` limits the bytes before escaping, so the quoted text can be longer; the size given after
// a cut is that of all the bytes.
std::string quoted(std::string_view bytes, std::size_t most) {
  std::string text = "\"";
  appendEscaped(text, bytes.substr(0, most));
  text += '"';
  if (bytes.size() > most)
    text += "... (" + std::to_string(bytes.size()) + " bytes)";
  return text;
}

} // namespace e2e
