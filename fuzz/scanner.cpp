// Fuzz target: FileScanner in both modes over arbitrary file contents, with
// short reads and read failures.
//
// Input: a flags byte (bit 0 words mode, bit 1 the string_view overload, bits
// 2-3 the reads: whole, fixed short or varying short, bit 4 a read failure from
// an offset on, bit 5 start the scan at an offset into the file, bit 6 in lines
// mode runs of lines through nextLines), a shape byte, two size bytes, a
// read-size byte, two bytes for the failure offset, then the payload. Shapes
// (modulo 8): 0 to 4 the payload itself; 5 a run of one byte (the second size
// byte) whose length lies within 24 bytes of 4 KiB, 8, 16, 32 or 64 KiB, then
// the payload, so that a piece meets the buffer sizes and the limit with the
// terminator the payload begins with; 6 the payload repeated up to a length
// within 128 bytes of those sizes; 7 like 5 with the run in the middle of the
// payload.
//
// The pieces are checked against a scan written from the documented rules,
// and on their own: no piece holds what ends it, none exceeds the limit, they
// come in file order and rebuild the file up to where the scan stopped, and
// once nextPiece has said false it keeps saying it.
#include "faulty_read.h"
#include "support.h"

#include "console/scan.h"
#include "console/utf8.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using console::maxScanBytes;

struct Piece {
  std::string_view text;
  std::size_t end; // just past what ended it
};

/// Lines: up to each 0x0A, less one 0x0D before it or at the very end; a line
/// passes only if it fits with its 0x0A (or the end, which counts as one byte).
std::vector<Piece> scanLines(std::string_view file) {
  std::vector<Piece> pieces;
  for (std::size_t at = 0; at < file.size();) {
    const std::size_t lineEnd = std::min(file.find('\n', at), file.size());
    const std::size_t length = lineEnd - at;
    if (length + 1 > maxScanBytes)
      break;
    std::string_view line = file.substr(at, length);
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    at = std::min(lineEnd + 1, file.size());
    pieces.push_back({line, at});
  }
  return pieces;
}

/// Words: maximal runs of characters that are not white space; a word passes
/// only if it fits with the white-space character after it, or with the end
/// counted as one byte.
std::vector<Piece> scanWords(std::string_view file) {
  std::vector<Piece> pieces;
  std::size_t at = 0;
  for (;;) {
    while (at < file.size()) {
      const console::CodePoint c = console::decodeUtf8(file, at);
      if (!console::isWhiteSpace(c.value))
        break;
      at += c.length;
    }
    if (at == file.size())
      break;
    const std::size_t start = at;
    std::size_t ending = 1;
    while (at < file.size()) {
      const console::CodePoint c = console::decodeUtf8(file, at);
      if (console::isWhiteSpace(c.value)) {
        ending = c.length;
        break;
      }
      at += c.length;
    }
    if (at - start + ending > maxScanBytes)
      break;
    const std::string_view word = file.substr(start, at - start);
    at = std::min(at + ending, file.size());
    pieces.push_back({word, at});
  }
  return pieces;
}

/// Whether `piece` stands at `at` as a whole line, and where the next begins.
bool lineAt(std::string_view file, std::size_t &at, std::string_view piece) {
  if (file.substr(at).substr(0, piece.size()) != piece)
    return false;
  const std::string_view after = file.substr(at + piece.size());
  for (const std::string_view ending : {"\n", "\r\n"}) {
    if (after.starts_with(ending)) {
      at += piece.size() + ending.size();
      return true;
    }
  }
  if (after.empty() || after == "\r") {
    at = file.size();
    return true;
  }
  return false;
}

std::size_t skipWhiteSpace(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const console::CodePoint c = console::decodeUtf8(text, at);
    if (!console::isWhiteSpace(c.value))
      break;
    at += c.length;
  }
  return at;
}

bool holdsWhiteSpace(std::string_view piece) {
  for (std::size_t at = 0; at < piece.size();) {
    const console::CodePoint c = console::decodeUtf8(piece, at);
    if (console::isWhiteSpace(c.value))
      return true;
    at += c.length;
  }
  return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  fuzz::Choices choices(data, size);
  const std::uint8_t flags = choices.byte();
  const std::uint8_t shape = choices.byte();
  const std::uint8_t size1 = choices.byte();
  const std::uint8_t size2 = choices.byte();
  const std::uint8_t readSize = choices.byte();
  const std::uint16_t failure = choices.word();
  const std::string_view payload = choices.rest();

  const bool words = (flags & 1) != 0;
  const bool views = (flags & 2) != 0;
  const std::size_t bufferSize = std::size_t{4096} << (size1 % 5);
  std::string file;
  switch (shape % 8) {
  default:
    file = payload;
    break;
  case 5:
  case 7: {
    const std::string run(bufferSize - 24 + (size1 / 5) % 48, static_cast<char>(size2));
    const std::size_t half = shape % 8 == 7 ? payload.size() / 2 : 0;
    file.append(payload.substr(0, half)).append(run).append(payload.substr(half));
    break;
  }
  case 6:
    if (!payload.empty()) {
      const std::size_t length = bufferSize - 128 + size2;
      while (file.size() < length)
        file += payload;
      file.resize(length);
    }
    break;
  }
  const std::size_t start = (flags & 0x20) != 0 ? std::min<std::size_t>(size2, file.size()) : 0;
  const std::size_t failAt =
      (flags & 0x10) != 0 ? std::min<std::size_t>(failure, file.size()) : fuzz::never;

  // What the scanner can see: from where it starts to the failure, which ends
  // the scan as the end of the file would.
  const std::string_view seen =
      std::string_view(file).substr(start, failAt > start ? failAt - start : 0);
  const std::vector<Piece> expected = words ? scanWords(seen) : scanLines(seen);

  fuzz::MemoryFile memory(file);
  FUZZ_CHECK(::lseek(memory.fd(), static_cast<off_t>(start), SEEK_SET) ==
             static_cast<off_t>(start));
  fuzz::readPlan = {};
  fuzz::readPlan.fd = memory.fd();
  fuzz::readPlan.offset = start;
  fuzz::readPlan.failAt = failAt;
  // Short reads grow with the file, so that a large one still takes a few
  // hundred reads rather than tens of thousands.
  const std::size_t shortest = 1 + file.size() / 512;
  switch ((flags >> 2) & 3) {
  case 0:
    break;
  case 1:
    fuzz::readPlan.most = shortest + readSize * shortest;
    break;
  default:
    fuzz::readPlan.most = shortest + readSize * shortest;
    fuzz::readPlan.vary = 0x9E3779B9u ^ readSize;
    break;
  }

  console::FileScanner scanner(memory.fd(),
                               words ? console::ScanMode::words : console::ScanMode::lines);
  std::vector<std::string> pieces;
  std::size_t lineStart = 0; // where the line under way begins, within `seen`
  const bool runs = !words && (flags & 0x40) != 0;
  std::vector<std::string> fromRun; // the lines of the last run not checked yet, last first
  bool runUnended = false;          // the last run ended without a line end
  for (;;) {
    fuzz::readPlan.reach = 0;
    bool more;
    std::string piece = "\x01 left alone";
    if (runs) {
      std::string_view run;
      more = !fromRun.empty() || (!runUnended && scanner.nextLines(run));
      if (fromRun.empty() && more) {
        FUZZ_CHECK(!run.empty());
        for (std::size_t from = 0; from < run.size();) {
          std::size_t end = run.find('\n', from);
          runUnended = end == std::string_view::npos;
          end = runUnended ? run.size() : end;
          std::string_view line = run.substr(from, end - from);
          if (line.ends_with('\r'))
            line.remove_suffix(1);
          fromRun.emplace_back(line);
          from = end + 1;
        }
        std::reverse(fromRun.begin(), fromRun.end());
      }
      if (more) {
        piece = std::move(fromRun.back());
        fromRun.pop_back();
      }
    } else if (views) {
      std::string_view view;
      more = scanner.nextPiece(view);
      if (more)
        piece = view;
    } else {
      more = scanner.nextPiece(piece);
    }
    // The buffer never holds more than the limit, and in lines mode it holds
    // the line under way from its first byte, so no read may reach further.
    FUZZ_CHECK(fuzz::readPlan.largest <= maxScanBytes);
    if (!words && fuzz::readPlan.reach > 0)
      FUZZ_CHECK(fuzz::readPlan.reach <= start + lineStart + maxScanBytes);
    if (!more)
      break;
    FUZZ_CHECK(pieces.size() < expected.size());
    if (words) {
      FUZZ_CHECK(!piece.empty());
      FUZZ_CHECK(!holdsWhiteSpace(piece));
    } else {
      FUZZ_CHECK(piece.find('\n') == std::string::npos);
    }
    FUZZ_CHECK(piece.size() < maxScanBytes);
    FUZZ_CHECK(piece == expected[pieces.size()].text);
    lineStart = expected[pieces.size()].end;
    pieces.push_back(std::move(piece));
  }
  FUZZ_CHECK(pieces.size() == expected.size());
  std::string_view after;
  std::string afterText;
  if (runs)
    FUZZ_CHECK(!scanner.nextLines(after));
  FUZZ_CHECK(!scanner.nextPiece(after));
  FUZZ_CHECK(!scanner.nextPiece(afterText));
  if (!file.empty())
    FUZZ_CHECK(fuzz::readPlan.reads > 0); // the reads did go through the plan
  fuzz::readPlan = {};

  // File order, checked without the model: the lines rebuild the start of the
  // file with their line ends (a dropped 0x0D put back where it stood), and the
  // words are the runs of the file between white space, one after the other.
  std::size_t at = 0;
  for (const std::string &piece : pieces) {
    if (words) {
      const std::size_t word = skipWhiteSpace(seen, at);
      FUZZ_CHECK(word > at || at == 0);
      FUZZ_CHECK(seen.substr(word, piece.size()) == piece);
      at = word + piece.size();
      FUZZ_CHECK(at == seen.size() || skipWhiteSpace(seen, at) > at);
    } else {
      FUZZ_CHECK(lineAt(seen, at, piece));
    }
  }
  return 0;
}
