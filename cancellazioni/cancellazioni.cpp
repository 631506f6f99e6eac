// cancellazioni: prints the words of a file as a list, then the list left when
// every number word is removed together with as many of the words after it as
// its count says (a negative count moves the next kept stretch back instead).
#include "console/console.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <utility>

namespace {

/// A list of words kept as one text: the words in order, one blank between
/// every two. No word holds a blank (it is white space), so the blanks alone
/// mark where each word ends; the list costs one byte per word beyond the words
/// themselves, and it prints as it is stored.
class Parole {
public:
  Parole() = default;
  // An emptied list stays a valid empty list.
  Parole(Parole &&altra) noexcept
      : testo_(std::move(altra.testo_)), usati_(std::exchange(altra.usati_, 0)),
        capacita_(std::exchange(altra.capacita_, 0)), conta_(std::exchange(altra.conta_, 0)) {}
  Parole &operator=(Parole &&) = delete;

  void aggiungi(std::string_view parola) { aggiungiTratto(parola, 1); }

  /// Appends `conta` consecutive words of another list, `tratto` being their
  /// bytes with the blanks between them, as one block.
  void aggiungiTratto(std::string_view tratto, std::size_t conta) {
    if (conta == 0)
      return;
    riserva(tratto.size() + 1);
    char *fine = testo_.get() + usati_;
    if (conta_ > 0)
      *fine++ = ' ';
    std::memcpy(fine, tratto.data(), tratto.size());
    usati_ = static_cast<std::size_t>(fine - testo_.get()) + tratto.size();
    conta_ += conta;
  }

  /// Makes room for `bytes` more bytes, so that appending them moves nothing.
  // A buffer of its own rather than a std::string: on a large file the checks
  // and the call of each std::string append cost more than copying the word.
  // Room reserved and never written costs no memory.
  void riserva(std::size_t bytes) {
    if (bytes <= capacita_ - usati_)
      return;
    const std::size_t capacita = crescita(bytes);
    adotta(std::make_unique_for_overwrite<char[]>(capacita), capacita);
  }

  /// Like riserva, for room that is only a guess: when memory has none that
  /// large, nothing changes and appending makes room as it goes.
  void riservaSePuoi(std::size_t bytes) {
    if (bytes <= capacita_ - usati_)
      return;
    const std::size_t capacita = crescita(bytes);
    if (std::unique_ptr<char[]> testo{new (std::nothrow) char[capacita]})
      adotta(std::move(testo), capacita);
  }

  std::size_t size() const { return conta_; }
  std::string_view testo() const { return {testo_.get(), usati_}; }

  std::string String() const {
    std::string lista;
    // One byte more than the text: printed as a line, it gets a line end.
    lista.reserve(usati_ + 3);
    lista += '[';
    lista += testo();
    lista += ']';
    return lista;
  }

private:
  std::size_t crescita(std::size_t bytes) const {
    return std::max({capacita_ * 2, usati_ + bytes, std::size_t{4096}});
  }

  void adotta(std::unique_ptr<char[]> testo, std::size_t capacita) {
    if (usati_ > 0)
      std::memcpy(testo.get(), testo_.get(), usati_);
    testo_ = std::move(testo);
    capacita_ = capacita;
  }

  std::unique_ptr<char[]> testo_;
  std::size_t usati_ = 0;    // bytes of testo_ holding words and blanks
  std::size_t capacita_ = 0; // bytes of testo_
  std::size_t conta_ = 0;    // words
};

} // namespace

/// Whether `parola` is a number word: at most one sign, then one or more ASCII
/// digits, read in base 10 (leading zeros included) within the 64-bit range.
/// Anything else, "+", "+-5", "0x1F", "1_000" or a value out of range, is an
/// ordinary word. On true the count is stored into `conteggio`.
static bool leggiConteggio(std::string_view parola, std::int64_t &conteggio) {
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
static std::size_t tornaIndietro(std::string_view testo, std::size_t inizio,
                                 std::int64_t indietro) {
  for (; indietro > 0 && inizio > 0; --indietro) {
    // testo[inizio - 1] is the blank before the current word, and no word is
    // empty, so the one before ends at inizio - 2.
    const std::size_t blank = testo.rfind(' ', inizio - 2);
    inizio = blank == std::string_view::npos ? 0 : blank + 1;
  }
  return inizio;
}

/// The words left when each number word is removed together with as many of
/// the words after it as its count says. One pass over the list; each kept
/// stretch goes into the result as one block, and the result owns its bytes.
static Parole cancella(const Parole &parole) {
  constexpr std::int64_t massimo = std::numeric_limits<std::int64_t>::max();
  const std::string_view testo = parole.testo();
  const auto len = static_cast<std::int64_t>(parole.size());
  Parole risultato;
  // Unless negative counts repeat words, the result is no longer than the
  // list; pages reserved and never written cost nothing.
  risultato.riserva(testo.size());
  std::int64_t ripresa = 0;      // first word of the next stretch to keep
  std::size_t inizioRipresa = 0; // its first byte, once the walk knows it
  std::size_t inizio = 0;        // first byte of word i
  for (std::int64_t i = 0; i < len; ++i) {
    std::size_t fine = testo.find(' ', inizio);
    if (fine == std::string_view::npos)
      fine = testo.size();
    const std::size_t inizioParola = inizio;
    inizio = fine + 1;
    // A count that pushed the resume position ahead leaves its byte offset
    // unknown until the walk gets there.
    if (i == ripresa)
      inizioRipresa = inizioParola;
    std::int64_t n;
    if (!leggiConteggio(testo.substr(inizioParola, fine - inizioParola), n))
      continue;
    // A number word inside a stretch that an earlier count removes goes with
    // that stretch and does nothing: the stretch before it would have a
    // negative length, and the removal around it is already settled.
    if (ripresa > i)
      continue;
    if (ripresa < i)
      risultato.aggiungiTratto(testo.substr(inizioRipresa, inizioParola - 1 - inizioRipresa),
                               static_cast<std::size_t>(i - ripresa));
    // i + n + 1 past the 64-bit maximum lies past the end of any list, so it
    // stops the walk like any other count that reaches past the end; testing
    // before adding keeps the sum from overflowing.
    if (n > massimo - (i + 1))
      return risultato;
    ripresa = i + 1 + n; // i + 1 >= 1, so even the most negative n fits
    // A stretch cannot begin before the first word: a count that reaches back
    // further repeats the list from its start.
    if (ripresa < 0)
      ripresa = 0;
    if (ripresa > len)
      return risultato;
    if (ripresa <= i)
      inizioRipresa = tornaIndietro(testo, inizioParola, i - ripresa);
  }
  if (ripresa < len)
    risultato.aggiungiTratto(testo.substr(inizioRipresa), static_cast<std::size_t>(len - ripresa));
  return risultato;
}

static Parole leggiParole(int fd) {
  Parole parole;
  // Each word is followed in the file by at least one byte of white space or
  // by the end, so the list never takes more bytes than a regular file holds:
  // one allocation then takes all the words, and none is copied again. A size
  // that no memory holds (a sparse file, or mostly white space) is no reason
  // to fail, and on a 32-bit target it may not even fit a size_t.
  struct stat stato;
  if (::fstat(fd, &stato) == 0 && S_ISREG(stato.st_mode) &&
      std::in_range<std::size_t>(stato.st_size))
    parole.riservaSePuoi(static_cast<std::size_t>(stato.st_size));
  console::FileScanner scanner(fd, console::ScanMode::words);
  for (std::string_view parola; scanner.nextPiece(parola);)
    parole.aggiungi(parola);
  return parole;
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
  // The word list goes before the second line is rendered, to keep the peak
  // memory of a large file low.
  const Parole risultato = [&file] {
    const Parole parole = leggiParole(file.fd());
    console::printLine(parole);
    return cancella(parole);
  }();
  console::printLine(risultato);
} // the file is closed here; the result of the close does not matter
