// File: console/scan.h
// Scanning an opened file by lines or by white-space-delimited words within a
// fixed buffer limit, and splitting a text into words.
#ifndef CONSOLE_SCAN_H
#define CONSOLE_SCAN_H

// The headers are C++20 throughout (std::span, concepts); an older standard
// would fail further down with errors that do not say why.
#if __cplusplus < 202002L
#error "console needs C++20: compile with -std=c++20 or later"
#endif

#include "console/file.h" // OwnedFile, which lived here until 1.2

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace console {

/// The most bytes of a file a FileScanner holds at once. A piece is handed over
/// only if it fits together with what ends it.
inline constexpr std::size_t maxScanBytes = 65536;

enum class ScanMode { lines, words };

/// Hands over the pieces of an opened file in order. It borrows the
/// descriptor, reads from its current position and never closes it.
class FileScanner {
public:
  FileScanner(int fd, ScanMode mode);
  ~FileScanner();
  FileScanner(const FileScanner &) = delete;
  FileScanner &operator=(const FileScanner &) = delete;

  /// Stores the next piece and returns true, or returns false once the scan
  /// has ended: at the end of the file, at a read failure (after the bytes read
  /// before it) or at a piece that does not fit. Then it keeps returning false.
  [[nodiscard]] bool nextPiece(std::string &piece);
  /// The same, without a copy: the view points into the scanner's buffer and
  /// lasts until the next call.
  [[nodiscard]] bool nextPiece(std::string_view &piece);
  /// In lines mode, every line whole that the bytes read so far hold, as
  /// they lie in the file: the same lines, under the same limit, from the
  /// same reads, as that many calls of nextPiece would hand over, each with
  /// its 0x0A, but for a last line that the end of the file (or a failure
  /// to read) ends, which has none. Each line's piece is the line less a
  /// 0x0D before its end, as nextPiece gives it. For a reader that wants
  /// whole runs of lines rather than a call per line; the two may be mixed.
  /// The view points into the scanner's buffer and lasts until the next
  /// call; false once the scan has ended, as nextPiece.
  [[nodiscard]] bool nextLines(std::string_view &lines);

private:
  bool fill();
  bool takeLines(std::string_view &lines, bool all);
  bool nextLine(std::string_view &piece);
  bool nextWord(std::string_view &piece);

  int fd_;
  ScanMode mode_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0; // first byte not handed over yet
  std::size_t end_ = 0;   // one past the last byte read
  bool atEnd_ = false;    // the file has ended or failed; no more reads
  bool done_ = false;     // nextPiece has returned false
};

/// The words of `text`: maximal runs of non-white-space characters, bytes
/// unchanged (invalid UTF-8 included).
std::vector<std::string> splitFields(std::string_view text);
/// The same into `words` (cleared first), as views into `text`, which must
/// outlive them.
void splitFields(std::string_view text, std::vector<std::string_view> &words);

} // namespace console

#endif // CONSOLE_SCAN_H
