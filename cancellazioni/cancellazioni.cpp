// cancellazioni: prints the words of a file as a list, then the list left when
// every number word is removed together with as many of the words after it as
// its count says (a negative count moves the next kept stretch back instead).
#include "console/console.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace {

/// A stretch of a list's text, by the offsets of its bytes.
struct Tratto {
  std::size_t inizio; // its first byte in the text
  std::size_t bytes;  // its words and the blanks between them
};

/// A list of words kept as one text: the words in order, one blank between
/// every two. No word holds a blank (it is white space), so the blanks alone
/// mark where each word ends; the list costs one byte per word beyond the words
/// themselves, and it prints as it is stored. Each word goes in with a blank
/// before it, the first one's standing for the "[" and a byte kept after the
/// last for the "]": the line goes out from the list itself, with no copy of
/// tens of megabytes made only to be written.
class Parole {
public:
  Parole() = default;
  // An emptied list stays a valid empty list.
  Parole(Parole &&altra) noexcept
      : buffer_(std::move(altra.buffer_)), used_(std::exchange(altra.used_, 0)),
        capacity_(std::exchange(altra.capacity_, 0)), count_(std::exchange(altra.count_, 0)) {}
  Parole &operator=(Parole &&) = delete;

  void append(std::string_view parola) {
    reserve(1 + parola.size());
    char *fine = buffer_.get() + used_;
    *fine = ' ';
    copyWord(fine + 1, parola);
    used_ += 1 + parola.size();
    ++count_;
  }

  /// Appends `conta` consecutive words of another list, `tratto` being their
  /// bytes with the blanks between them, as one block.
  void appendStretch(std::string_view tratto, std::size_t conta) {
    if (conta == 0)
      return;
    reserve(1 + tratto.size());
    char *fine = buffer_.get() + used_;
    *fine = ' ';
    std::memcpy(fine + 1, tratto.data(), tratto.size());
    used_ += 1 + tratto.size();
    count_ += conta;
  }

  /// Keeps only `tratti`, stretches of its own text, one after the other:
  /// they become the list's `conta` words. Each must start no earlier than
  /// the list made of the stretches before it ends, which is where it goes,
  /// so that no stretch moves over bytes that a later one still needs.
  void keepOnly(std::span<const Tratto> tratti, std::size_t conta) {
    char *const base = buffer_.get();
    std::size_t fine = 0;
    for (const Tratto tratto : tratti) {
      assert(fine <= tratto.inizio && tratto.inizio + tratto.bytes < used_);
      base[fine] = ' ';
      std::memmove(base + fine + 1, base + 1 + tratto.inizio, tratto.bytes);
      fine += 1 + tratto.bytes;
    }
    used_ = fine;
    count_ = conta;
  }

  /// Makes room for `bytes` more bytes (each word or stretch takes its own
  /// and the blank before it), so that appending them moves nothing; throws
  /// std::bad_alloc when memory has no room for them.
  // A buffer of its own rather than a std::string: on a large file the checks
  // and the call of each std::string append cost more than copying the word.
  // It grows by doubling from what was appended, never from what a file says
  // its size is (a sparse file, a file under /proc, a file that grows while it
  // is read); realloc moves the pages of a large buffer instead of copying
  // them, and room reserved and never written costs no memory.
  void reserve(std::size_t bytes) {
    // The closing bracket always has its byte.
    if (bytes < capacity_ - used_)
      return;
    constexpr std::size_t most = std::numeric_limits<std::size_t>::max();
    if (bytes >= most - used_)
      throw std::bad_alloc();
    const std::size_t doubled = capacity_ > most / 2 ? most : capacity_ * 2;
    const std::size_t capacity = std::max({doubled, used_ + bytes + 1, std::size_t{4096}});
    void *const grown = std::realloc(buffer_.get(), capacity);
    if (grown == nullptr)
      throw std::bad_alloc();
    static_cast<void>(buffer_.release()); // realloc has moved or freed it
    buffer_.reset(static_cast<char *>(grown));
    capacity_ = capacity;
  }

  std::size_t size() const { return count_; }
  /// For a list made of stretches whose words were counted elsewhere.
  void setSize(std::size_t conta) { count_ = conta; }
  /// The words with the blanks between them.
  std::string_view text() const {
    return used_ == 0 ? std::string_view() : std::string_view(buffer_.get() + 1, used_ - 1);
  }

  /// The list's text form, "[" + its words + "]", in its own bytes; it lasts
  /// until the list changes.
  std::string_view lista() {
    if (used_ == 0)
      return "[]";
    buffer_.get()[0] = '[';
    buffer_.get()[used_] = ']';
    return {buffer_.get(), used_ + 1};
  }

  std::string String() const {
    std::string lista;
    lista.reserve(text().size() + 2);
    lista += '[';
    lista += text();
    lista += ']';
    return lista;
  }

private:
  // Most words are a few bytes long, for which a call of memcpy costs more
  // than the copy: up to sixteen bytes go as two copies of a fixed size that
  // overlap, which the compiler makes a few moves.
  static void copyWord(char *to, std::string_view parola) {
    const std::size_t n = parola.size();
    const char *from = parola.data();
    if (n >= 8 && n <= 16) {
      std::memcpy(to, from, 8);
      std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4 && n < 8) {
      std::memcpy(to, from, 4);
      std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n < 4) {
      for (std::size_t i = 0; i < n; ++i)
        to[i] = from[i];
    } else {
      std::memcpy(to, from, n);
    }
  }

  struct FreeDeleter {
    void operator()(char *bytes) const { std::free(bytes); }
  };
  std::unique_ptr<char, FreeDeleter> buffer_;
  std::size_t used_ = 0;     // bytes of buffer_ holding words and the blanks before them
  std::size_t capacity_ = 0; // bytes of buffer_
  std::size_t count_ = 0;    // words
};

} // namespace

/// Whether `parola` is a number word: at most one sign, then one or more ASCII
/// digits, read in base 10 (leading zeros included) within the 64-bit range.
/// Anything else, "+", "+-5", "0x1F", "1_000" or a value out of range, is an
/// ordinary word. On true the count is stored into `conteggio`.
static bool parseCount(std::string_view parola, std::int64_t &conteggio) {
  std::string_view cifre = parola;
  if (!cifre.empty() && (cifre.front() == '+' || cifre.front() == '-'))
    cifre.remove_prefix(1);
  // from_chars would take a second "-" as the sign of what follows.
  if (cifre.empty() || cifre.front() < '0' || cifre.front() > '9')
    return false;
  // from_chars reads a leading "-" itself, not a "+"; letting it see the "-"
  // keeps -9223372036854775808 in range without negating a magnitude.
  const char *inizio = parola.front() == '+' ? cifre.data() : parola.data();
  const char *fine = parola.data() + parola.size();
  std::int64_t valore = 0;
  const auto [resto, errore] = std::from_chars(inizio, fine, valore);
  if (errore != std::errc() || resto != fine)
    return false;
  conteggio = valore;
  return true;
}

/// Where the word `indietro` words before the one that starts at byte `inizio`
/// of `testo` starts. It walks back over the bytes in between, which the next
/// kept stretch takes anyway, so the walk of `cancella` stays linear.
static std::size_t wordStartBefore(std::string_view testo, std::size_t inizio,
                                   std::int64_t indietro) {
  for (; indietro > 0 && inizio > 0; --indietro) {
    // testo[inizio - 1] is the blank before the current word, and no word is
    // empty, so the one before ends at inizio - 2.
    const std::size_t blank = testo.rfind(' ', inizio - 2);
    inizio = blank == std::string_view::npos ? 0 : blank + 1;
  }
  return inizio;
}

/// The walk of `cancella`, one word at a time, in order: each kept stretch
/// goes to `sink` as its bytes (its words with the blanks between them) and
/// its count of words. It looks at nothing after the word at hand, so it can
/// walk a list while the list is being read.
template <typename Sink> class Walker {
public:
  explicit Walker(Sink &sink) : sink_(sink) {}

  /// The next word, the last one of `testo`, starting at byte `inizio`.
  void step(std::string_view testo, std::size_t inizio) {
    const std::int64_t i = i_++;
    // A count that pushed the resume position ahead leaves its byte offset
    // unknown until the walk gets there.
    if (i == resume_)
      resumeByte_ = inizio;
    // Most words cannot be number words by their first byte alone, and the
    // walk meets every word.
    const char primo = testo[inizio];
    const bool puoEssereNumero = (primo >= '0' && primo <= '9') || primo == '+' || primo == '-';
    std::int64_t n;
    if (stopped_ || !puoEssereNumero || !parseCount(testo.substr(inizio), n))
      return;
    // A number word inside a stretch that an earlier count removes goes with
    // that stretch and does nothing: the stretch before it would have a
    // negative length, and the removal around it is already settled. So do
    // all the words after a count that reaches past the end of the list,
    // which stops the walk: they all lie before the resume position.
    if (resume_ > i)
      return;
    if (resume_ < i)
      sink_(testo.substr(resumeByte_, inizio - 1 - resumeByte_),
            static_cast<std::size_t>(i - resume_));
    // i + n + 1 past the 64-bit maximum lies past the end of any list, so it
    // stops the walk like any other count that reaches past the end; testing
    // before adding keeps the sum from overflowing.
    constexpr std::int64_t massimo = std::numeric_limits<std::int64_t>::max();
    if (n > massimo - (i + 1)) {
      stopped_ = true;
      return;
    }
    resume_ = i + 1 + n; // i + 1 >= 1, so even the most negative n fits
    // A stretch cannot begin before the first word: a count that reaches back
    // further repeats the list from its start.
    if (resume_ < 0)
      resume_ = 0;
    if (resume_ <= i)
      resumeByte_ = wordStartBefore(testo, inizio, i - resume_);
  }

  /// After the last word of `testo`: the stretch from the resume position to
  /// the end, unless a count reached past the end.
  void finish(std::string_view testo) {
    if (!stopped_ && resume_ < i_)
      sink_(testo.substr(resumeByte_), static_cast<std::size_t>(i_ - resume_));
  }

private:
  Sink &sink_;
  std::int64_t i_ = 0;         // words walked
  std::int64_t resume_ = 0;    // first word of the next stretch to keep
  std::size_t resumeByte_ = 0; // its first byte, once the walk knows it
  bool stopped_ = false;       // a count past the 64-bit range stopped the walk
};

/// The walk of `cancella` over a whole list.
template <typename Sink> static void walkAll(const Parole &parole, Sink &sink) {
  const std::string_view testo = parole.text();
  Walker<Sink> walker(sink);
  for (std::size_t inizio = 0; inizio < testo.size();) {
    std::size_t fine = testo.find(' ', inizio);
    if (fine == std::string_view::npos)
      fine = testo.size();
    walker.step(testo.substr(0, fine), inizio);
    inizio = fine + 1;
  }
  walker.finish(testo);
}

/// The length of the text of the result of `cancella`, stretch by stretch:
/// the bytes of each, with a blank before each but the first. A length that
/// no size can hold is the largest size, which no allocation can give.
class LengthCounter {
public:
  void operator()(std::string_view tratto, std::size_t) {
    const std::size_t blank = empty_ ? 0 : 1;
    empty_ = false;
    if (__builtin_add_overflow(bytes_, tratto.size() + blank, &bytes_))
      bytes_ = std::numeric_limits<std::size_t>::max();
  }
  std::size_t bytes() const { return bytes_; }

private:
  std::size_t bytes_ = 0;
  bool empty_ = true;
};

/// An empty list with room for a result whose text is `bytes` long.
static Parole emptyResult(std::size_t bytes) {
  // Its String() adds the brackets, and must fit a std::string.
  if (bytes > std::string().max_size() - 2)
    throw std::bad_alloc();
  Parole risultato;
  if (bytes > 0)
    risultato.reserve(bytes + 1); // the blank before the first stretch
  return risultato;
}

/// The words left when each number word is removed together with as many of
/// the words after it as its count says; the result owns its bytes. `bytes`
/// is the length of its text, as a `LengthCounter` of the same walk measured it.
///
/// Negative counts can repeat the list once for each of them, so the result
/// can be the square of the input: 32 KB of words give 64 MB, 1 MB would give
/// some 60 GB. The result is made in one allocation of its exact length: one
/// too big for memory fails at once, before any of it is made, instead of
/// after doubling its way there.
static Parole cancella(const Parole &parole, std::size_t bytes) {
  Parole risultato = emptyResult(bytes);
  auto append = [&risultato](std::string_view tratto, std::size_t conta) {
    risultato.appendStretch(tratto, conta);
  };
  walkAll(parole, append);
  return risultato;
}

/// The kept stretches of the walk of `cancella`, noted as the words are
/// read, so that the list need not be walked again once the first line is
/// out; the length of the result's text, and its words. The stretches go
/// into the word list itself when each starts no earlier than the result
/// before it ends, as they do wherever removals outweigh the repeats of
/// negative counts; otherwise into a list of their own. A stretch costs a
/// record whatever its length, so the records give up, and the list is
/// walked again, when they would take more bytes than half the words read
/// (as a count on every other word makes them) or memory has no room for
/// them.
class EarlyResult {
public:
  explicit EarlyResult(const Parole &parole) : parole_(parole) {}

  void operator()(std::string_view tratto, std::size_t conta) {
    counter_(tratto, conta);
    conta_ += conta;
    if (gaveUp_)
      return;
    const auto inizio = static_cast<std::size_t>(tratto.data() - parole_.text().data());
    // Only while the stretches stay in place is where the result ends needed;
    // it then stays within the words.
    if (inPlace_) {
      inPlace_ = fine_ <= inizio;
      fine_ += 1 + tratto.size();
    }
    if (tratti_.size() >= smallest &&
        (tratti_.size() + 1) * sizeof(Tratto) > parole_.text().size() / 2) {
      giveUp();
      return;
    }
    try {
      tratti_.push_back({inizio, tratto.size()});
    } catch (const std::bad_alloc &) {
      giveUp();
    }
  }

  /// The result of `cancella` on the list read: in the list itself where it
  /// can, otherwise made after it; the list is left as it was only then.
  Parole risultato(Parole &parole) {
    if (gaveUp_)
      return cancella(parole, counter_.bytes());
    if (inPlace_) {
      parole.keepOnly(tratti_, conta_);
      return std::move(parole);
    }
    Parole risultato = emptyResult(counter_.bytes());
    const std::string_view testo = parole.text();
    for (const Tratto tratto : tratti_)
      risultato.appendStretch(testo.substr(tratto.inizio, tratto.bytes), 1);
    risultato.setSize(conta_);
    return risultato;
  }

  /// Frees the records; true when there were any to free.
  bool giveUp() {
    const bool held = !gaveUp_ && tratti_.capacity() > 0;
    gaveUp_ = true;
    std::vector<Tratto>().swap(tratti_);
    return held;
  }

  std::size_t bytes() const { return counter_.bytes(); }
  bool inPlace() const { return !gaveUp_ && inPlace_; }
  bool gaveUp() const { return gaveUp_; }

private:
  // Records that a small list may take whatever its words.
  static constexpr std::size_t smallest = 64;

  const Parole &parole_;
  LengthCounter counter_;
  std::size_t conta_ = 0; // words in the result
  std::vector<Tratto> tratti_;
  std::size_t fine_ = 0; // where the result made in place would end, while it can
  bool inPlace_ = true;
  bool gaveUp_ = false;
};

/// The words of a file and what the walk of `cancella` noted on them.
struct Reading {
  Parole parole;
  EarlyResult early{parole};
};

static void leggiParole(int fd, Reading &reading) {
  Walker<EarlyResult> walker(reading.early);
  console::FileScanner scanner(fd, console::ScanMode::words);
  for (std::string_view parola; scanner.nextPiece(parola);) {
    try {
      reading.parole.append(parola);
    } catch (const std::bad_alloc &) {
      // The words come first: the walk can be done again.
      if (!reading.early.giveUp())
        throw;
      reading.parole.append(parola);
    }
    const std::string_view testo = reading.parole.text();
    walker.step(testo, testo.size() - parola.size());
  }
  walker.finish(reading.parole.text());
}

int main(int argc, char *argv[]) {
  if (argc != 2) {
    console::printLine("Fornire 1 nome di file");
    return 0;
  }
  const console::OwnedFile file = console::OwnedFile::openForReading(argv[1]);
  if (!file.isOpen()) {
    console::printLine("File non accessibile");
    return 0;
  }
  // The word list goes before the second line is written, to keep the peak
  // memory of a large file low.
  Parole risultato = [&file] {
    Reading reading;
    leggiParole(file.fd(), reading);
    console::printLine(reading.parole.lista());
    return reading.early.risultato(reading.parole);
  }();
  console::printLine(risultato.lista());
} // the file is closed here; the result of the close does not matter
