#include "console/scan.h"

#include "console/utf8.h"

#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <unistd.h>

namespace console {
namespace {

constexpr std::size_t firstCapacity = 4096;

// mayStartWhiteSpace folded into a table once, so that the hot loops pay one
// load per byte; it is the same test, not a second one.
constexpr std::array<bool, 256> startTable = [] {
  std::array<bool, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte)
    table[byte] = utf8::mayStartWhiteSpace(static_cast<unsigned char>(byte));
  return table;
}();

inline unsigned char byteAt(std::string_view text, std::size_t position) {
  return static_cast<unsigned char>(text[position]);
}

// Whether the character at `position` cannot be judged yet: it may be
// white space, but its sequence runs past the bytes at hand and more may come.
inline bool undecided(std::string_view text, std::size_t position, bool open) {
  const unsigned char byte = byteAt(text, position);
  return open && startTable[byte] && byte >= 0x80 &&
         text.size() - position < static_cast<std::size_t>(utf8::sequenceLength(byte));
}

// The first position at or after `from` that does not begin a white-space
// character, as far as the bytes at hand tell.
inline std::size_t skipWhiteSpace(std::string_view text, std::size_t from) {
  while (from < text.size()) {
    const unsigned char byte = byteAt(text, from);
    if (!startTable[byte])
      return from;
    if (byte < 0x80) {
      ++from;
      continue;
    }
    const std::size_t length = utf8::whiteSpaceLength(text, from);
    if (length == 0)
      return from;
    from += length;
  }
  return from;
}

// Eight bytes at a time: the high bit of each byte that is at most 0x20 or at
// least 0xC2, a superset of the bytes that may start white space. A borrow can
// also flag a byte beside a flagged one; the table decides every flag, so a
// false one costs a step and a real one is never missed.
constexpr std::uint64_t lowBits = 0x0101010101010101;
constexpr std::uint64_t highBits = 0x8080808080808080;

constexpr std::uint64_t bytesBelow(std::uint64_t bytes, std::uint64_t bound) {
  return (bytes - lowBits * bound) & ~bytes & highBits;
}

inline std::uint64_t loadEight(const unsigned char *eight) {
  std::uint64_t bytes;
  std::memcpy(&bytes, eight, sizeof bytes);
  return bytes;
}

inline std::uint64_t roughStarts(std::uint64_t bytes) {
  return bytesBelow(bytes, 0x21) | bytesBelow(~bytes, 0x3E);
}

inline unsigned firstFlagged(std::uint64_t flags) {
  if constexpr (std::endian::native == std::endian::little)
    return static_cast<unsigned>(std::countr_zero(flags)) / 8;
  else
    return static_cast<unsigned>(std::countl_zero(flags)) / 8;
}

// The byte at `index` of eight loaded at once, without going back to memory.
inline unsigned char byteOf(std::uint64_t bytes, unsigned index) {
  if constexpr (std::endian::native == std::endian::little)
    return static_cast<unsigned char>(bytes >> (8 * index));
  else
    return static_cast<unsigned char>(bytes >> (56 - 8 * index));
}

// The first position at or after `from` (at most the size) whose byte may
// start white space, or the size. Words are short, so the usual exit is the
// first block.
inline std::size_t nextStart(std::string_view text, std::size_t from) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
  const std::size_t size = text.size();
  std::size_t i = from;
  while (size - i >= 8) {
    const std::uint64_t eight = loadEight(bytes + i);
    const std::uint64_t flags = roughStarts(eight);
    if (flags == 0) {
      i += 8;
      continue;
    }
    const unsigned first = firstFlagged(flags);
    if (startTable[byteOf(eight, first)])
      return i + first;
    i += first + 1;
  }
  for (; i < size; ++i)
    if (startTable[bytes[i]])
      return i;
  return size;
}

struct Separator {
  std::size_t position;
  std::size_t length; // 0: none before `position`, which is the end or undecided
};

// The first white-space character at or after `from`. Scanning by bytes is
// enough: no byte that may start white space sits inside another character,
// well-formed or not.
inline Separator findWhiteSpace(std::string_view text, std::size_t from, bool open) {
  for (std::size_t i = nextStart(text, from); i < text.size(); i = nextStart(text, i + 1)) {
    const unsigned char byte = byteAt(text, i);
    if (byte < 0x80)
      return {i, 1};
    if (undecided(text, i, open))
      return {i, 0};
    if (const std::size_t length = utf8::whiteSpaceLength(text, i))
      return {i, length};
  }
  return {text.size(), 0};
}

// A 0x0D just before the line end, or at the very end of the file, belongs to
// the line end.
inline std::string_view withoutCarriageReturn(const char *first, std::size_t length) {
  if (length > 0 && first[length - 1] == '\r')
    --length;
  return {first, length};
}

} // namespace

FileScanner::FileScanner(int fd, ScanMode mode) : fd_(fd), mode_(mode) {}

FileScanner::~FileScanner() = default;

bool FileScanner::nextPiece(std::string &piece) {
  std::string_view view;
  if (!nextPiece(view))
    return false;
  piece.assign(view);
  return true;
}

bool FileScanner::nextPiece(std::string_view &piece) {
  if (done_)
    return false;
  const bool found = mode_ == ScanMode::lines ? nextLine(piece) : nextWord(piece);
  done_ = !found;
  return found;
}

// Moves the bytes not handed over yet to the front, doubles the buffer when
// they fill it, and reads once. False when they already fill `maxScanBytes`:
// the piece under way, with whatever ends it (at least one byte, even the end
// of the file), cannot fit. A read failure is taken as the end of the file.
bool FileScanner::fill() {
  const std::size_t pending = end_ - begin_;
  if (pending == capacity_) {
    if (capacity_ == maxScanBytes)
      return false;
    const std::size_t capacity = capacity_ == 0 ? firstCapacity : capacity_ * 2;
    auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
    if (pending > 0)
      std::memcpy(bigger.get(), buffer_.get() + begin_, pending);
    buffer_ = std::move(bigger);
    capacity_ = capacity;
  } else if (begin_ > 0 && pending > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, pending);
  }
  begin_ = 0;
  end_ = pending;

  ssize_t got;
  do
    got = ::read(fd_, buffer_.get() + end_, capacity_ - end_);
  while (got < 0 && errno == EINTR);
  if (got > 0)
    end_ += static_cast<std::size_t>(got);
  else
    atEnd_ = true;
  return true;
}

bool FileScanner::nextLine(std::string_view &piece) {
  std::size_t searched = 0; // bytes of the pending line already known to hold no 0x0A
  for (;;) {
    const char *first = buffer_.get() + begin_;
    const std::size_t pending = end_ - begin_;
    const void *lineEnd =
        pending > searched ? std::memchr(first + searched, '\n', pending - searched) : nullptr;
    if (lineEnd != nullptr) {
      const auto length = static_cast<std::size_t>(static_cast<const char *>(lineEnd) - first);
      piece = withoutCarriageReturn(first, length);
      begin_ += length + 1;
      return true;
    }
    searched = pending;
    if (atEnd_) {
      if (pending == 0)
        return false;
      piece = withoutCarriageReturn(first, pending);
      begin_ = end_;
      return true;
    }
    if (!fill())
      return false;
  }
}

bool FileScanner::nextWord(std::string_view &piece) {
  for (;;) {
    const std::string_view held(buffer_.get(), end_);
    begin_ = skipWhiteSpace(held, begin_);
    if (begin_ < end_ && !undecided(held, begin_, !atEnd_))
      break;
    if (begin_ == end_ && atEnd_)
      return false;
    // Only white space so far, perhaps with the start of one more character:
    // none of it counts towards the limit, so this always finds room.
    if (!fill())
      return false;
  }

  // The first character is no white space, so the search may start after its
  // first byte: the others are continuation bytes, which start nothing.
  std::size_t searched = 1;
  for (;;) {
    const std::string_view held(buffer_.get(), end_);
    const Separator separator = findWhiteSpace(held, begin_ + searched, !atEnd_);
    if (separator.length > 0) {
      piece = held.substr(begin_, separator.position - begin_);
      begin_ = separator.position + separator.length;
      return true;
    }
    if (atEnd_) {
      piece = held.substr(begin_);
      begin_ = end_;
      return true;
    }
    searched = separator.position - begin_;
    if (!fill())
      return false;
  }
}

std::vector<std::string> splitFields(std::string_view text) {
  std::vector<std::string_view> views;
  splitFields(text, views);
  return {views.begin(), views.end()};
}

void splitFields(std::string_view text, std::vector<std::string_view> &words) {
  words.clear();
  std::size_t position = skipWhiteSpace(text, 0);
  while (position < text.size()) {
    const Separator separator = findWhiteSpace(text, position + 1, false);
    words.push_back(text.substr(position, separator.position - position));
    position = skipWhiteSpace(text, separator.position + separator.length);
  }
}

} // namespace console
