#include "console/input.h"

#include "console/utf8.h"
#include "reader.h"
#include "ready.h"

#include <array>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <string_view>
#include <unistd.h>

namespace console::detail {
namespace {

// One character of the input, with the bytes a token stores for it.
struct Character {
  char32_t value = 0;
  std::array<char, 4> bytes{};
  std::size_t size = 0;

  std::string_view text() const { return {bytes.data(), size}; }
};

constexpr Character replacement{replacementCharacter, {'\xEF', '\xBF', '\xBD', 0}, 3};

// The characters of one request, taken one byte per read(2) so that nothing
// past the character that ends the request leaves the descriptor. It lives for
// one request only: a character put back and the bytes waiting to be decoded
// again have already left the descriptor, and they go with it.
class Reader {
public:
  Reader(int fd, std::size_t limit) : fd_(fd), remaining_(limit) {}

  /// ok with the next character in `c`, endOfInput or readFailure.
  ReadStatus take(Character &c);
  /// Makes the next `take` return the character just taken once more.
  void putBack() { putBack_ = true; }

private:
  ReadStatus nextByte(unsigned char &byte);

  int fd_;
  std::size_t remaining_; // characters the request may still take
  bool ended_ = false;    // a terminal may give more after an end; never ask twice
  bool putBack_ = false;
  Character last_;
  // The bytes read after a lead byte to learn that its sequence is not
  // well-formed. Decoding goes on with the byte after the lead, so they are
  // the next bytes of the request.
  std::array<unsigned char, 3> pending_{};
  std::size_t pendingBegin_ = 0;
  std::size_t pendingEnd_ = 0;
};

ReadStatus Reader::nextByte(unsigned char &byte) {
  if (pendingBegin_ < pendingEnd_) {
    byte = pending_[pendingBegin_++];
    return ReadStatus::ok;
  }
  if (ended_)
    return ReadStatus::endOfInput;
  for (;;) {
    const ssize_t n = ::read(fd_, &byte, 1);
    if (n == 1)
      return ReadStatus::ok;
    if (n == 0) {
      ended_ = true;
      return ReadStatus::endOfInput;
    }
    if (errno == EINTR)
      continue;
    // A non-blocking stdin with nothing in it yet has not failed: wait.
    if (wouldBlock(errno) && waitUntilReady(fd_, POLLIN))
      continue;
    return ReadStatus::readFailure;
  }
}

ReadStatus Reader::take(Character &c) {
  if (putBack_) {
    putBack_ = false;
    c = last_;
    return ReadStatus::ok;
  }
  if (remaining_ == 0)
    return ReadStatus::endOfInput;

  std::array<char, 4> raw{};
  unsigned char lead = 0;
  if (const ReadStatus status = nextByte(lead); status != ReadStatus::ok)
    return status;
  raw[0] = static_cast<char>(lead);
  // Bytes are read only while they can still continue the sequence, so an
  // invalid lead costs at most three extra bytes.
  const auto length = static_cast<std::size_t>(sequenceLength(lead));
  std::size_t size = 1;
  while (size < length) {
    unsigned char byte = 0;
    const ReadStatus status = nextByte(byte);
    if (status == ReadStatus::readFailure)
      return status;
    if (status == ReadStatus::endOfInput)
      break;
    raw[size++] = static_cast<char>(byte);
    if (!continues(lead, static_cast<int>(size - 1), byte))
      break;
  }
  --remaining_;

  const CodePoint decoded = decodeUtf8(std::string_view(raw.data(), size), 0);
  if (decoded.valid) {
    c.value = decoded.value;
    c.bytes = raw;
    c.size = decoded.length;
  } else {
    c = replacement;
    // Only the last pending byte can lead a sequence of several bytes (the
    // others are continuation bytes), so whenever bytes after a lead were
    // read the buffer had run empty, and they fit.
    if (size > 1) {
      // Bytes still waiting here would be lost, and the input changed.
      assert(pendingBegin_ == pendingEnd_);
      pendingBegin_ = 0;
      pendingEnd_ = size - 1;
      for (std::size_t i = 1; i < size; ++i)
        pending_[i - 1] = static_cast<unsigned char>(raw[i]);
    }
  }
  last_ = c;
  return ReadStatus::ok;
}

// Takes characters up to the first that is not white space, left in `c`.
ReadStatus skipWhiteSpace(Reader &reader, Character &c) {
  for (;;) {
    if (const ReadStatus status = reader.take(c); status != ReadStatus::ok)
      return status;
    if (!isWhiteSpace(c.value))
      return ReadStatus::ok;
  }
}

// Where the last character of an integer token stood, for the rule that an
// "_" must come between two digits or between a prefix and a digit.
enum class After { start, prefix, digit, underscore };

// An integer token converted as its characters come, so that a long one never
// has to be held whole. The magnitude is kept unsigned and bounded before each
// step, so the range check cannot overflow, and -9223372036854775808 fits.
class IntegerToken {
public:
  IntegerToken(unsigned base, bool negative, After after)
      : base_(base), bound_(negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1),
        negative_(negative), after_(after) {}

  /// Takes `c` into the token; false when it is not in the digit set.
  bool take(char32_t c) {
    if (c == U'_') {
      if (after_ == After::start || after_ == After::underscore)
        misplaced_ = true;
      after_ = After::underscore;
      return true;
    }
    const unsigned digit = digitValue(c);
    if (digit >= base_)
      return false;
    if (magnitude_ > (bound_ - digit) / base_)
      tooLarge_ = true;
    else
      magnitude_ = magnitude_ * base_ + digit;
    after_ = After::digit;
    return true;
  }

  /// The value, or false when the token is not a well-formed integer in range.
  /// Ending on anything but a digit covers a bare prefix and a trailing "_".
  bool value(std::int64_t &result) const {
    if (misplaced_ || tooLarge_ || after_ != After::digit)
      return false;
    result = static_cast<std::int64_t>(negative_ ? 0 - magnitude_ : magnitude_);
    return true;
  }

private:
  // 16 or more for anything that is not a digit of any base.
  static unsigned digitValue(char32_t c) {
    if (c >= U'0' && c <= U'9')
      return static_cast<unsigned>(c - U'0');
    if (c >= U'a' && c <= U'f')
      return static_cast<unsigned>(c - U'a') + 10;
    if (c >= U'A' && c <= U'F')
      return static_cast<unsigned>(c - U'A') + 10;
    return 16;
  }

  unsigned base_;
  std::uint64_t bound_;
  bool negative_;
  After after_;
  std::uint64_t magnitude_ = 0;
  bool misplaced_ = false;
  bool tooLarge_ = false;
};

unsigned prefixBase(char32_t c) {
  switch (c) {
  case U'b':
  case U'B':
    return 2;
  case U'o':
  case U'O':
    return 8;
  case U'x':
  case U'X':
    return 16;
  default:
    return 0;
  }
}

} // namespace

ReadStatus readTokensFrom(int fd, std::span<std::string *const> targets, std::size_t limit) {
  Reader reader(fd, limit);
  for (std::string *target : targets) {
    Character c;
    if (const ReadStatus status = skipWhiteSpace(reader, c); status != ReadStatus::ok)
      return status;
    std::string token;
    for (;;) {
      token += c.text();
      const ReadStatus status = reader.take(c);
      if (status == ReadStatus::readFailure)
        return status;
      if (status == ReadStatus::endOfInput)
        break;
      if (isWhiteSpace(c.value)) {
        reader.putBack();
        break;
      }
    }
    *target = std::move(token);
  }
  return ReadStatus::ok;
}

ReadStatus readIntegerFrom(int fd, std::int64_t &target, std::size_t limit) {
  Reader reader(fd, limit);
  Character c;
  if (const ReadStatus status = skipWhiteSpace(reader, c); status != ReadStatus::ok)
    return status;
  const bool negative = c.value == U'-';
  if (negative || c.value == U'+') {
    // The end right after a sign is the end of input, not a malformed number.
    if (const ReadStatus status = reader.take(c); status != ReadStatus::ok)
      return status;
  }

  ReadStatus status = ReadStatus::ok;
  IntegerToken token(10, negative, After::start);
  if (c.value == U'0') {
    status = reader.take(c);
    const unsigned base = status == ReadStatus::ok ? prefixBase(c.value) : 0;
    if (base != 0) {
      token = IntegerToken(base, negative, After::prefix);
      status = reader.take(c);
    } else {
      // A leading zero is an octal digit of its own: "0" alone is zero.
      token = IntegerToken(8, negative, After::digit);
    }
  }
  // A first character outside the digit set leaves the token empty, which
  // makes it malformed; like every character that ends a token, it is dropped.
  while (status == ReadStatus::ok && token.take(c.value))
    status = reader.take(c);
  if (status == ReadStatus::readFailure)
    return status;

  std::int64_t value = 0;
  if (!token.value(value))
    return ReadStatus::badInteger;
  target = value;
  return ReadStatus::ok;
}

ReadStatus readTokensFrom(int fd, std::span<std::string *const> targets) {
  return readTokensFrom(fd, targets, maxRequestCharacters);
}

ReadStatus readIntegerFrom(int fd, std::int64_t &target) {
  return readIntegerFrom(fd, target, maxRequestCharacters);
}

} // namespace console::detail
