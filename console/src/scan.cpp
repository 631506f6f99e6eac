#include "console/scan.h"

#include "console/utf8.h" // decodeUtf8, isWhiteSpace, and console/detail/utf8.h

#include "ready.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#if defined(__SSE2__) && !defined(CONSOLE_PORTABLE_SCAN)
#include <emmintrin.h> // SSE2, part of every x86-64 processor
#endif

namespace console {
namespace {

constexpr std::size_t firstCapacity = 4096;

// detail::mayStartWhiteSpace folded into a table once, so that the hot loops
// pay one load per byte; it is the same test, not a second one.
constexpr std::array<bool, 256> startTable = [] {
  std::array<bool, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte)
    table[byte] = detail::mayStartWhiteSpace(static_cast<unsigned char>(byte));
  return table;
}();

inline unsigned char byteAt(std::string_view text, std::size_t position) {
  return static_cast<unsigned char>(text[position]);
}

// Whether the character at `position` cannot be judged yet: it may be
// white space, but its sequence runs past the bytes at hand and more may come.
// A byte at hand that cannot continue the sequence decides it already (the
// lead is a character by itself); waiting for more would end the scan when
// the buffer is full, though the piece and what ends it may fit.
inline bool undecided(std::string_view text, std::size_t position, bool open) {
  const unsigned char byte = byteAt(text, position);
  if (!open || !startTable[byte] || byte < 0x80)
    return false;
  const std::size_t held = text.size() - position;
  if (held >= static_cast<std::size_t>(detail::sequenceLength(byte)))
    return false;
  for (std::size_t i = 1; i < held; ++i)
    if (!detail::continues(byte, static_cast<int>(i), byteAt(text, position + i)))
      return false;
  return true;
}

// The length of the white-space character at `position`, or 0 when the
// character there is not white space: startTable first, so that most bytes
// are never decoded.
constexpr std::size_t whiteSpaceLength(std::string_view text, std::size_t position) {
  const auto byte = static_cast<unsigned char>(text[position]);
  if (!startTable[byte])
    return 0;
  if (byte < 0x80)
    return 1;
  const CodePoint c = decodeUtf8(text, position);
  return isWhiteSpace(c.value) ? c.length : 0;
}

static_assert(whiteSpaceLength("\xE3\x80\x80", 0) == 3);
static_assert(whiteSpaceLength("\xE2\x80\x8B", 0) == 0); // U+200B is no white space
static_assert(whiteSpaceLength("\xE2\x80", 0) == 0);     // cut short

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
    const std::size_t length = whiteSpaceLength(text, from);
    if (length == 0)
      return from;
    from += length;
  }
  return from;
}

// Sixteen bytes at a time, one bit per byte (bit i for byte i): the bytes
// that are white space by themselves, and the lead bytes (C2, E1, E2, E3) that
// may begin a multi-byte white-space character, which only whiteSpaceLength
// can judge. Together they are exactly the bytes of startTable, so a lead
// byte of any other character (C3 of the accented letters above all) costs
// nothing.
struct ByteClasses {
  std::uint32_t white;
  std::uint32_t leads;
};

#if defined(__SSE2__) && !defined(CONSOLE_PORTABLE_SCAN)

// The bytes of startTable as runs of consecutive values, the ASCII ones apart
// from the leads, so that the vector compares below come from the white-space
// table as the portable form's lookups do. Today 09-0D and 20, then C2 and
// E1-E3.
struct ByteRange {
  unsigned char low;
  unsigned char high;
};

constexpr std::size_t rangeCount(std::size_t from, std::size_t to) {
  std::size_t count = 0;
  for (std::size_t byte = from; byte < to; ++byte)
    if (startTable[byte] && (byte == from || !startTable[byte - 1]))
      ++count;
  return count;
}

template <std::size_t Count>
constexpr std::array<ByteRange, Count> rangesOf(std::size_t from, std::size_t to) {
  std::array<ByteRange, Count> ranges{};
  std::size_t count = 0;
  for (std::size_t byte = from; byte < to; ++byte) {
    if (!startTable[byte])
      continue;
    if (byte == from || !startTable[byte - 1])
      ranges[count++].low = static_cast<unsigned char>(byte);
    ranges[count - 1].high = static_cast<unsigned char>(byte);
  }
  return ranges;
}

constexpr auto whiteRanges = rangesOf<rangeCount(0x00, 0x80)>(0x00, 0x80);
constexpr auto leadRanges = rangesOf<rangeCount(0x80, 0x100)>(0x80, 0x100);
// Each range costs an addition, a compare and an or per sixteen bytes.
static_assert(whiteRanges.size() + leadRanges.size() <= 4);

// SSE2 compares bytes as signed only: adding 0x80 - low moves the range
// [low, high] to the bottom of the signed range, where one compare finds it.
inline __m128i inRange(__m128i bytes, ByteRange range) {
  const auto shift = static_cast<char>(0x80 - range.low);
  const auto bound = static_cast<char>(-0x80 + (range.high - range.low) + 1);
  return _mm_cmplt_epi8(_mm_add_epi8(bytes, _mm_set1_epi8(shift)), _mm_set1_epi8(bound));
}

template <std::size_t Count>
inline __m128i inRanges(__m128i bytes, const std::array<ByteRange, Count> &ranges) {
  __m128i any = _mm_setzero_si128();
  for (const ByteRange range : ranges)
    any = _mm_or_si128(any, inRange(bytes, range));
  return any;
}

inline std::uint32_t bitsOf(__m128i flags) {
  return static_cast<std::uint32_t>(_mm_movemask_epi8(flags));
}

inline ByteClasses classifySixteen(const unsigned char *sixteen) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sixteen));
  return {bitsOf(inRanges(bytes, whiteRanges)), bitsOf(inRanges(bytes, leadRanges))};
}

#else

inline ByteClasses classifySixteen(const unsigned char *sixteen) {
  ByteClasses classes{0, 0};
  for (unsigned i = 0; i < 16; ++i) {
    const unsigned char byte = sixteen[i];
    if (startTable[byte])
      (byte < 0x80 ? classes.white : classes.leads) |= std::uint32_t{1} << i;
  }
  return classes;
}

#endif

// The first position at or after `from` (at most the size) whose byte may
// start white space, or the size.
inline std::size_t nextStart(std::string_view text, std::size_t from) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
  const std::size_t size = text.size();
  std::size_t i = from;
  for (; size - i >= 16; i += 16) {
    const ByteClasses classes = classifySixteen(bytes + i);
    if (const std::uint32_t starts = classes.white | classes.leads)
      return i + static_cast<std::size_t>(std::countr_zero(starts));
  }
  for (; i < size; ++i)
    if (startTable[bytes[i]])
      return i;
  return size;
}

// The same for a block of up to 64 bytes.
struct BlockClasses {
  std::uint64_t white;
  std::uint64_t leads;
};

// The classes of the `count` bytes (1 to 64) at `text + start`; every bit from
// `count` on is marked white, as if the text went on in blanks. No byte
// outside the text is read: a short last piece is taken from the sixteen
// bytes that end the text, or from a copy padded with blanks when the whole
// text is shorter than that.
inline BlockClasses classifyBlock(const unsigned char *text, std::size_t start, std::size_t count) {
  const unsigned char *block = text + start;
  BlockClasses classes{0, 0};
  if (count == 64) {
    // The usual case, spelled out so that it compiles to straight code.
    for (unsigned offset = 0; offset < 64; offset += 16) {
      const ByteClasses sixteen = classifySixteen(block + offset);
      classes.white |= std::uint64_t{sixteen.white} << offset;
      classes.leads |= std::uint64_t{sixteen.leads} << offset;
    }
    return classes;
  }
  std::size_t offset = 0;
  for (; count - offset >= 16; offset += 16) {
    const ByteClasses sixteen = classifySixteen(block + offset);
    classes.white |= std::uint64_t{sixteen.white} << offset;
    classes.leads |= std::uint64_t{sixteen.leads} << offset;
  }
  if (const std::size_t rest = count - offset; rest > 0) {
    ByteClasses part;
    if (start + count >= 16) {
      part = classifySixteen(block + count - 16);
      part.white >>= 16 - rest;
      part.leads >>= 16 - rest;
    } else {
      unsigned char padded[16];
      std::memset(padded, ' ', sizeof padded);
      std::memcpy(padded, block + offset, rest);
      part = classifySixteen(padded);
    }
    classes.white |= std::uint64_t{part.white} << offset;
    classes.leads |= std::uint64_t{part.leads} << offset;
  }
  if (count < 64)
    classes.white |= ~std::uint64_t{0} << count;
  return classes;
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
    if (const std::size_t length = whiteSpaceLength(text, i))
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
// of the file), cannot fit. A read failure is taken as the end of the file; a
// non-blocking descriptor with nothing to read yet is waited for.
bool FileScanner::fill() {
  // The bound that the scan promises: never more of the file at once.
  assert(begin_ <= end_ && end_ <= capacity_ && capacity_ <= maxScanBytes);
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
  while (got < 0 &&
         (errno == EINTR || (detail::wouldBlock(errno) && detail::waitUntilReady(fd_, POLLIN))));
  if (got > 0)
    end_ += static_cast<std::size_t>(got);
  else
    atEnd_ = true;
  return true;
}

// The bytes up to and with the first line end at hand, or with the last
// one when `all`, reading until there is one; at the end of the file, the
// bytes left, if any. False once none is left, or when the line under way
// cannot fit.
bool FileScanner::takeLines(std::string_view &lines, bool all) {
  std::size_t searched = 0; // bytes of the pending line already known to hold no 0x0A
  for (;;) {
    const char *first = buffer_.get() + begin_;
    const std::size_t pending = end_ - begin_;
    const void *lineEnd = nullptr;
    if (pending > searched)
      lineEnd = all ? ::memrchr(first + searched, '\n', pending - searched)
                    : std::memchr(first + searched, '\n', pending - searched);
    if (lineEnd != nullptr) {
      const auto length = static_cast<std::size_t>(static_cast<const char *>(lineEnd) - first) + 1;
      lines = std::string_view(first, length);
      begin_ += length;
      return true;
    }
    searched = pending;
    if (atEnd_) {
      lines = std::string_view(first, pending);
      begin_ = end_;
      return pending > 0;
    }
    if (!fill())
      return false;
  }
}

bool FileScanner::nextLine(std::string_view &piece) {
  std::string_view line;
  if (!takeLines(line, false))
    return false;
  if (line.back() == '\n')
    line.remove_suffix(1);
  piece = withoutCarriageReturn(line.data(), line.size());
  return true;
}

bool FileScanner::nextLines(std::string_view &lines) {
  assert(mode_ == ScanMode::lines);
  if (done_)
    return false;
  done_ = !takeLines(lines, true);
  return !done_;
}

bool FileScanner::nextWord(std::string_view &piece) {
  // Most words are short and end at an ASCII white byte. When sixteen bytes
  // at hand hold all of it (the white space before the word, the word with no
  // byte that may lead white space, and the white byte after it), nothing is
  // left to decide, and no limit can be reached.
  if (end_ - begin_ >= 16) {
    const ByteClasses classes =
        classifySixteen(reinterpret_cast<const unsigned char *>(buffer_.get()) + begin_);
    const auto first = static_cast<unsigned>(std::countr_zero(~classes.white));
    if (const std::uint32_t whiteAfter = first < 16 ? classes.white >> first : 0) {
      const auto length = static_cast<unsigned>(std::countr_zero(whiteAfter));
      const unsigned end = first + length;
      if ((classes.leads & ((std::uint32_t{1} << end) - 1)) == 0) {
        piece = std::string_view(buffer_.get() + begin_ + first, length);
        begin_ += end + 1;
        return true;
      }
    }
  }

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
  const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
  const std::size_t size = text.size();
  // Whether the byte before the block belongs to a word, and where that word
  // began; the text starts as if after white space.
  bool inWord = false;
  std::size_t wordStart = 0;
  // The last bytes of a white-space character that began in the block before.
  std::uint64_t carried = 0;
  for (std::size_t start = 0; start < size; start += 64) {
    const BlockClasses classes =
        classifyBlock(bytes, start, std::min<std::size_t>(size - start, 64));
    std::uint64_t white = classes.white | carried;
    carried = 0;
    for (std::uint64_t leads = classes.leads; leads != 0; leads &= leads - 1) {
      const auto at = static_cast<unsigned>(std::countr_zero(leads));
      const std::size_t length = whiteSpaceLength(text, start + at);
      if (length == 0)
        continue;
      const std::uint64_t span = (std::uint64_t{1} << length) - 1;
      white |= span << at;
      if (at + length > 64)
        carried = span >> (64 - at);
    }

    // A word starts at a byte that is not white after one that is, and ends
    // at a white byte after one that is not; starts and ends alternate, so
    // past the end of a word carried in, every end closes the start before.
    const std::uint64_t word = ~white;
    const std::uint64_t afterWord = (word << 1) | (inWord ? 1 : 0);
    std::uint64_t starts = word & ~afterWord;
    std::uint64_t ends = white & afterWord;
    if (inWord) {
      if (ends == 0)
        continue;
      const std::size_t end = start + static_cast<std::size_t>(std::countr_zero(ends));
      words.emplace_back(text.data() + wordStart, end - wordStart);
      ends &= ends - 1;
    }
    for (; ends != 0; starts &= starts - 1, ends &= ends - 1) {
      const auto first = static_cast<std::size_t>(std::countr_zero(starts));
      const auto end = static_cast<std::size_t>(std::countr_zero(ends));
      words.emplace_back(text.data() + start + first, end - first);
    }
    inWord = starts != 0;
    if (inWord)
      wordStart = start + static_cast<std::size_t>(std::countr_zero(starts));
  }
  // Only a text whose size is a multiple of 64 can end inside a word: a
  // shorter last block is followed by white bits.
  if (inWord)
    words.push_back(text.substr(wordStart));
}

} // namespace console
