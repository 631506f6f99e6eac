// indicerighe: indexes the words of a text file by the numbers of the lines
// they occur on, answers look-ups of single words read from standard input,
// and then prints the whole index in byte order of the words.
//
// How the work is shared out. The process runs on as many threads as the
// CPUs it may use (its affinity mask, less whatever a cgroup's CPU quota
// forbids, and no more workers than megabytes in the file): the calling
// thread and one worker per CPU. With one CPU, or when no worker can be
// started, the calling thread does everything itself, in the same order; the
// output is the same bytes either way.
//  - Reading. The calling thread alone reads the file, with one FileScanner
//    in lines mode, and copies the lines in order into batches of about
//    128 KiB (`Pacco`), each with the number of the line before its first.
//  - Splitting. Any idle worker takes the oldest batch not yet split, splits
//    its lines into words, hashes each word under the run's first key, and
//    groups the words by the part of the index that the hash's low bits name.
//  - Entering. The index is cut into one part per worker (`IndiceDiviso`),
//    so that a word's entry belongs to one thread and no lock is taken per
//    word. Each worker enters the words of its own part from every batch,
//    batch after batch in file order, so a line list grows in ascending
//    order with repeats kept. A batch goes back to the reader once every
//    part has taken its words. Reading has ended, and every worker is idle,
//    before "RICERCHE" is written; the look-ups then read the finished parts
//    from the calling thread.
//  - The report. Each worker sorts its own part; the sorted parts are cut
//    into ranges of words by sampled splitters, and the workers take the
//    ranges in order, merge each one's words from all parts, and render its
//    lines, a long line in stretches that any free worker takes. The calling
//    thread hands the lines to standard output, in order, one write request
//    per line.
// What bounds the memory. The index: per distinct word one entry (16 bytes
// and the word, rounded up to 8) and one 8-byte table cell at a load of 3/5
// to 3/4 (for the moment a table grows, the old one too); per occurrence the
// gap from the line number before it, in 1 to 9 bytes (most take one or
// two), in one piece per word once its gaps pass 8 bytes, moved to a piece
// a third or a half larger when full, the pieces left behind reused and
// their whole pages handed back. While reading, in flight: workers + 4
// batches, each its text and 16 bytes per word, and per worker 16 bytes per
// word of the batch it splits. While sorting: an address per word, in place
// of the table. While printing: under 4 MiB of lines rendered ahead of the
// writer, except that a line is always rendered whole, since one write
// request must hold it, and a word on every line of a file of n lines makes
// a line of about 8 bytes per line of the file (n numbers of up to 7 digits
// or so, and their blanks), held once beside the index.
#include "console/console.h"

#include <algorithm>
#include <array>
#include <bit>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <cerrno>
#include <fcntl.h>      // open, for the cgroup's CPU quota
#include <malloc.h>     // mallopt
#include <sched.h>      // sched_getaffinity
#include <sys/auxv.h>   // getauxval(AT_RANDOM), when getrandom cannot serve
#include <sys/mman.h>   // mmap, mremap, madvise, munmap
#include <sys/random.h> // getrandom
#include <sys/stat.h>   // fstat
#include <unistd.h>     // sysconf, getpid, read, close

// A word lies within one line, and a line of maxScanBytes bytes or more ends
// the scan, so a word's length always fits in 16 bits.
static_assert(console::maxScanBytes - 1 <= UINT16_MAX);

namespace {

/// How many bytes after a word's last one are always there to be read, so
/// that words are read 8 bytes at a time with no check for their end.
constexpr std::size_t margine = 16;

/// 8 bytes from `p` as one number, in the machine's order.
std::uint64_t carica(const char *p) {
  std::uint64_t valore;
  std::memcpy(&valore, p, 8);
  return valore;
}

/// Keeps the first `n` bytes (all 8 when `n` is 8 or more) of 8 loaded by
/// `carica`, zeros after them.
std::uint64_t primi(std::uint64_t otto, std::size_t n) {
  const std::uint64_t tutti = ~std::uint64_t{0};
  if constexpr (std::endian::native == std::endian::little)
    return otto & (n >= 8 ? tutti : (std::uint64_t{1} << 8 * n) - 1);
  else
    return otto & (n >= 8 ? tutti : ~(tutti >> 8 * n));
}

/// A secret for the word hash: whoever writes the file cannot know it, so
/// cannot choose words that all want the same place in the table.
struct HashKey {
  std::uint64_t k0;
  std::uint64_t k1;
};

/// 8 bytes from `p` as a little-endian number, whatever the machine.
std::uint64_t loadLittle(const char *p) {
  const std::uint64_t valore = carica(p);
  if constexpr (std::endian::native == std::endian::big)
    return __builtin_bswap64(valore);
  else
    return valore;
}

[[gnu::always_inline]] inline void sipRound(std::uint64_t &v0, std::uint64_t &v1, std::uint64_t &v2,
                                            std::uint64_t &v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13) ^ v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16) ^ v2;
  v0 += v3;
  v3 = std::rotl(v3, 21) ^ v0;
  v2 += v1;
  v1 = std::rotl(v1, 17) ^ v2;
  v2 = std::rotl(v2, 32);
}

/// SipHash-2-4 of the `n` bytes at `p`, a function made for keyed hash
/// tables: without the key, outputs cannot be predicted nor collisions
/// found faster than by trying. Up to 8 bytes after the last are read (and
/// ignored), so 8 must be readable there.
[[gnu::always_inline]] inline std::uint64_t sipHash24(const HashKey &key, const char *p,
                                                      std::size_t n) {
  std::uint64_t v0 = key.k0 ^ 0x736f6d6570736575u;
  std::uint64_t v1 = key.k1 ^ 0x646f72616e646f6du;
  std::uint64_t v2 = key.k0 ^ 0x6c7967656e657261u;
  std::uint64_t v3 = key.k1 ^ 0x7465646279746573u;
  const std::size_t interi = n & ~std::size_t{7};
  for (std::size_t i = 0; i < interi; i += 8) {
    const std::uint64_t m = loadLittle(p + i);
    v3 ^= m;
    sipRound(v0, v1, v2, v3);
    sipRound(v0, v1, v2, v3);
    v0 ^= m;
  }
  const std::size_t resto = n & 7;
  const std::uint64_t ultimo = (loadLittle(p + interi) & ((std::uint64_t{1} << 8 * resto) - 1)) |
                               static_cast<std::uint64_t>(n) << 56;
  v3 ^= ultimo;
  sipRound(v0, v1, v2, v3);
  sipRound(v0, v1, v2, v3);
  v0 ^= ultimo;
  v2 ^= 0xff;
  for (int i = 0; i < 4; ++i)
    sipRound(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

/// How many keys a run holds: the first, and one for each time the table is
/// made again because its words crowd together all the same.
constexpr std::size_t numeroChiavi = 3;

/// The keys of a run, from the system's randomness, which never blocks here:
/// a program started early at boot, before the pool is ready, still runs.
/// Without it, they are derived from the random bytes that the kernel gives
/// every process, the time and the process id, hashed and never used as
/// they are (the C library derives its stack guard from the same bytes).
[[maybe_unused]] std::array<HashKey, numeroChiavi> drawHashKeys() {
  std::array<HashKey, numeroChiavi> chiavi{};
  std::size_t presi = 0;
  while (presi < sizeof chiavi) {
    const ssize_t n = ::getrandom(reinterpret_cast<char *>(chiavi.data()) + presi,
                                  sizeof chiavi - presi, GRND_NONBLOCK);
    if (n > 0)
      presi += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EINTR)
      break;
  }
  if (presi == sizeof chiavi)
    return chiavi;

  // Whatever getrandom gave goes in too; the buffer has the bytes a hash may
  // read past its end.
  struct {
    std::array<HashKey, numeroChiavi> dati;
    unsigned char ausiliari[16];
    timespec reale;
    timespec monotono;
    pid_t pid;
    const void *pila;
    char coda[8];
  } seme{};
  seme.dati = chiavi;
  if (const auto *casuali = reinterpret_cast<const unsigned char *>(::getauxval(AT_RANDOM)))
    std::memcpy(seme.ausiliari, casuali, sizeof seme.ausiliari);
  ::clock_gettime(CLOCK_REALTIME, &seme.reale);
  ::clock_gettime(CLOCK_MONOTONIC, &seme.monotono);
  seme.pid = ::getpid();
  seme.pila = &seme;
  const char *const byte = reinterpret_cast<const char *>(&seme);
  const std::size_t lunghezza = offsetof(decltype(seme), coda);
  for (std::uint64_t i = 0; i < numeroChiavi; ++i)
    chiavi[i] = {sipHash24({2 * i, ~(2 * i)}, byte, lunghezza),
                 sipHash24({2 * i + 1, ~(2 * i + 1)}, byte, lunghezza)};
  return chiavi;
}

/// The hash of the program: keyed, a key for each time the table is made.
struct KeyedHash {
  std::array<HashKey, numeroChiavi> chiavi;

  [[gnu::always_inline]] std::uint64_t operator()(const char *dati, std::size_t n,
                                                  std::size_t generazione) const {
    return sipHash24(chiavi[generazione], dati, n);
  }
};

/// Gives every word the same value: the worst a hash can do, for test builds
/// that show the index giving the same output whatever its hash.
struct DegenerateHash {
  std::uint64_t operator()(const char *, std::size_t, std::size_t) const {
    return 0x9E3779B97F4A7C15u;
  }
};

/// The high 64 bits of the 128-bit product of `a` and `b`.
constexpr std::uint64_t mulHighPortable(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t aBasso = a & 0xFFFFFFFFu;
  const std::uint64_t aAlto = a >> 32;
  const std::uint64_t bBasso = b & 0xFFFFFFFFu;
  const std::uint64_t bAlto = b >> 32;
  const std::uint64_t bassi = aBasso * bBasso;
  const std::uint64_t incrocio1 = aAlto * bBasso;
  const std::uint64_t incrocio2 = aBasso * bAlto;
  const std::uint64_t medio = (bassi >> 32) + (incrocio1 & 0xFFFFFFFFu) + incrocio2;
  return aAlto * bAlto + (incrocio1 >> 32) + (medio >> 32);
}

constexpr std::uint64_t mulHigh(std::uint64_t a, std::uint64_t b) {
#if defined(__SIZEOF_INT128__) && !defined(INDICERIGHE_PORTABLE_MULTIPLY)
  __extension__ using Doppio = unsigned __int128;
  return static_cast<std::uint64_t>((static_cast<Doppio>(a) * b) >> 64);
#else
  return mulHighPortable(a, b);
#endif
}
static_assert(mulHigh(~std::uint64_t{0}, ~std::uint64_t{0}) == ~std::uint64_t{1});
static_assert(mulHighPortable(~std::uint64_t{0}, ~std::uint64_t{0}) == ~std::uint64_t{1});

/// A word to enter or look up, followed by `margine` readable bytes.
struct Parola {
  const char *dati;
  std::size_t n;
  std::uint64_t primi; // its first 8 bytes, zeros after a shorter word
  std::uint64_t h;
};

inline Parola preparaParola(const char *dati, std::size_t n, std::uint64_t h) {
  return {dati, n, primi(carica(dati), n), h};
}

/// The size of the system's pages, which mappings are made and given back
/// in; a test build may pretend it is larger.
std::size_t pageSize() {
#ifdef INDICERIGHE_PAGE_SIZE
  static_assert(INDICERIGHE_PAGE_SIZE > 0 &&
                (INDICERIGHE_PAGE_SIZE & (INDICERIGHE_PAGE_SIZE - 1)) == 0);
  return INDICERIGHE_PAGE_SIZE;
#else
  static const std::size_t dimensione = [] {
    const long s = ::sysconf(_SC_PAGESIZE);
    return s > 0 ? static_cast<std::size_t>(s) : std::size_t{4096};
  }();
  return dimensione;
#endif
}

/// `n` rounded up to whole pages; fails as memory does when that overflows.
std::size_t aPagine(std::size_t n) {
  const std::size_t pagina = pageSize();
  if (n > SIZE_MAX - pagina)
    throw std::bad_alloc();
  return (n + pagina - 1) / pagina * pagina;
}

/// Zeroed memory mapped straight from the system, and unmapped when it goes:
/// the heap may keep what is freed, and the peak of a run would then hold
/// the index and all it was built from at once. Pages never written to take
/// no memory.
class Mappa {
public:
  Mappa() = default;
  /// `subito`: all of it is going to be written, so its pages are made at
  /// once, in one request, rather than at one fault each.
  explicit Mappa(std::size_t bytes, bool subito = false) : bytes_(bytes) {
    if (bytes_ == 0)
      return;
    void *dati = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | (subito ? MAP_POPULATE : 0), -1, 0);
    if (dati == MAP_FAILED)
      throw std::bad_alloc();
    dati_ = static_cast<std::byte *>(dati);
  }
  Mappa(Mappa &&altra) noexcept
      : dati_(std::exchange(altra.dati_, nullptr)), bytes_(std::exchange(altra.bytes_, 0)) {}
  Mappa &operator=(Mappa &&altra) noexcept {
    Mappa(std::move(altra)).scambia(*this);
    return *this;
  }
  ~Mappa() {
    if (dati_ != nullptr)
      ::munmap(dati_, bytes_);
  }

  std::byte *dati() const { return dati_; }
  template <typename T> T *come() const { return reinterpret_cast<T *>(dati_); }

  /// Gives back all but the first `bytes` (rounded up to whole pages).
  void tieni(std::size_t bytes) {
    const std::size_t tenuti = aPagine(bytes);
    if (tenuti >= bytes_)
      return;
    ::munmap(dati_ + tenuti, bytes_ - tenuti);
    bytes_ = tenuti;
    if (bytes_ == 0)
      dati_ = nullptr;
  }

private:
  void scambia(Mappa &altra) noexcept {
    std::swap(dati_, altra.dati_);
    std::swap(bytes_, altra.bytes_);
  }

  std::byte *dati_ = nullptr;
  std::size_t bytes_ = 0;
};

/// The gaps between a word's line numbers, each in as few bytes as it needs:
/// seven bits a byte, the lowest first, the top bit set on every byte but a
/// gap's last. A repeat on the same line is a gap of 0, one byte; a gap
/// below 128 takes one byte, below 16,384 two, and the largest, 2^63 - 1,
/// nine.

inline std::size_t bytesDelGap(std::uint64_t gap) {
  return static_cast<std::size_t>(std::bit_width(gap | 1) + 6) / 7;
}

inline std::uint8_t *scriviGap(std::uint8_t *out, std::uint64_t gap) {
  for (; gap >= 0x80; gap >>= 7)
    *out++ = static_cast<std::uint8_t>(gap | 0x80);
  *out++ = static_cast<std::uint8_t>(gap);
  return out;
}

/// Calls `fare` with each line number that the gaps of `lista` make, in
/// order, after the number `riga`.
template <typename Fare>
void perOgniRiga(std::span<const std::uint8_t> lista, Fare fare, std::uint64_t riga = 0) {
  const std::uint8_t *p = lista.data();
  const std::uint8_t *const fine = p + lista.size();
  while (p < fine) {
    std::uint64_t gap = *p++;
    if (gap >= 0x80) {
      gap &= 0x7F;
      for (unsigned spostamento = 7;; spostamento += 7) {
        const std::uint64_t byte = *p++;
        gap |= (byte & 0x7F) << spostamento;
        if (byte < 0x80)
          break;
      }
    }
    riga += gap;
    fare(riga);
  }
}

/// Where a line list goes once it outgrows its entry: a piece of one of a few
/// sizes, holding the gaps and then the number of the list's last line. A full piece is moved into
/// one of the next size, about a third larger, so a list stays in one piece and is read straight
/// through. Pieces of up to a megabyte come from blocks that never move; one that is left goes to a
/// list of its size for the next list that grows into it, and its whole pages go back to the system
/// at once, so that only the piece it went to holds memory. Larger pieces are mappings of their
/// own, made larger in place or moved by the system without a copy, pages not reached yet taking no
/// memory; each holds more than a megabyte of gaps, so there are fewer of them than megabytes of
/// memory.
class MagazzinoRighe {
public:
  static constexpr unsigned classi = 64;
  static constexpr std::size_t dimensioneBlocco = std::size_t{2} << 20;
  static constexpr std::uint64_t pezzoMassimoNeiBlocchi = std::uint64_t{1} << 20;

  /// The size of the pieces of `classe` (from 1): 32, 48, 64, 96, 128, ...
  static constexpr std::uint64_t capienza(unsigned classe) {
    return std::uint64_t{classe % 2 == 1 ? 4u : 6u} << ((classe - 1) / 2 + 3);
  }

  MagazzinoRighe() = default;
  MagazzinoRighe(const MagazzinoRighe &) = delete;
  MagazzinoRighe &operator=(const MagazzinoRighe &) = delete;
  ~MagazzinoRighe() {
    for (const auto &[pezzo, bytes] : proprie_)
      ::munmap(pezzo, bytes);
  }

  /// A piece of `classe`, 8-aligned; its bytes are not set.
  std::byte *prendi(unsigned classe) {
    const std::uint64_t bytes = capienza(classe);
    if (bytes > pezzoMassimoNeiBlocchi) {
      if (bytes > SIZE_MAX)
        throw std::bad_alloc();
      void *pezzo = ::mmap(nullptr, static_cast<std::size_t>(bytes), PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (pezzo == MAP_FAILED)
        throw std::bad_alloc();
      proprie_.emplace(static_cast<std::byte *>(pezzo), static_cast<std::size_t>(bytes));
      return static_cast<std::byte *>(pezzo);
    }
    if (std::byte *libero = liberi_[classe]) {
      std::memcpy(&liberi_[classe], libero, sizeof(std::byte *));
      return libero;
    }
    const auto n = static_cast<std::size_t>(bytes);
    if (blocchi_.empty() || dimensioneBlocco - usati_ < n) {
      blocchi_.emplace_back(dimensioneBlocco);
      usati_ = 0;
    }
    std::byte *const pezzo = blocchi_.back().dati() + usati_;
    usati_ += n;
    return pezzo;
  }

  /// Moves the first `usati` bytes of `pezzo`, of `classe`, into a piece of
  /// the next class, which it returns; `pezzo` is left.
  std::byte *sposta(std::byte *pezzo, unsigned classe, std::size_t usati) {
    if (classe + 1 >= classi)
      throw std::bad_alloc();
    const std::uint64_t bytes = capienza(classe);
    const std::uint64_t nuovi = capienza(classe + 1);
    if (bytes > pezzoMassimoNeiBlocchi && nuovi <= SIZE_MAX) {
      void *mosso = ::mremap(pezzo, static_cast<std::size_t>(bytes),
                             static_cast<std::size_t>(nuovi), MREMAP_MAYMOVE);
      if (mosso == MAP_FAILED)
        throw std::bad_alloc();
      proprie_.erase(pezzo);
      proprie_.emplace(static_cast<std::byte *>(mosso), static_cast<std::size_t>(nuovi));
      return static_cast<std::byte *>(mosso);
    }
    std::byte *const nuovo = prendi(classe + 1);
    std::memcpy(nuovo, pezzo, usati);
    lascia(pezzo, classe);
    return nuovo;
  }

private:
  void lascia(std::byte *pezzo, unsigned classe) {
    const auto bytes = static_cast<std::size_t>(capienza(classe));
    const std::size_t pagina = pageSize();
    if (bytes >= 4 * pagina) {
      const auto inizio = reinterpret_cast<std::uintptr_t>(pezzo);
      const std::uintptr_t primaPagina =
          (inizio + sizeof(std::byte *) + pagina - 1) / pagina * pagina;
      const std::uintptr_t finePagine = (inizio + bytes) / pagina * pagina;
      if (finePagine > primaPagina)
        ::madvise(reinterpret_cast<void *>(primaPagina), finePagine - primaPagina, MADV_DONTNEED);
    }
    std::memcpy(pezzo, &liberi_[classe], sizeof(std::byte *));
    liberi_[classe] = pezzo;
  }

  std::vector<Mappa> blocchi_;
  std::size_t usati_ = 0;                      // of the last block
  std::array<std::byte *, classi> liberi_{};   // pieces left, each holding the address of the next
  std::map<std::byte *, std::size_t> proprie_; // the pieces that are mappings of their own
};

/// A word of the index with its line list, then the word's bytes and zeros
/// up to a multiple of 8. While the gaps of the list fit in 8 bytes, and so
/// for most words, they are kept in `righe` itself; then `righe` is the
/// address of the list's piece.
struct Voce {
  std::uint64_t righe;
  std::uint64_t
      info; // bytes of gaps << 22 | class of the piece (0: none) << 16 | length of the word

  std::size_t lunghezza() const { return info & 0xFFFF; }
  unsigned classe() const { return (info >> 16) & 63; }
  std::uint64_t usati() const { return info >> 22; }
  const char *byte() const { return reinterpret_cast<const char *>(this + 1); }
  std::string_view parola() const { return {byte(), lunghezza()}; }

  static constexpr std::size_t dimensionePer(std::size_t n) {
    return sizeof(Voce) + (n + 7) / 8 * 8;
  }

  /// The gaps of the line list.
  std::span<const std::uint8_t> lista() const {
    if (classe() == 0)
      return {reinterpret_cast<const std::uint8_t *>(&righe), static_cast<std::size_t>(usati())};
    return {pezzo(), static_cast<std::size_t>(usati())};
  }

  /// Appends `numeroRiga`, no smaller than the list's last number. In a
  /// piece, that number follows the gaps, where the next gap goes, so that
  /// appending reads and writes the same few bytes.
  void aggiungi(std::int64_t numeroRiga, MagazzinoRighe &magazzino) {
    const auto riga = static_cast<std::uint64_t>(numeroRiga);
    const auto usati = static_cast<std::size_t>(this->usati());
    if (classe() == 0) {
      std::uint64_t ultima = 0;
      perOgniRiga(lista(), [&](std::uint64_t r) { ultima = r; });
      const std::uint64_t gap = riga - ultima;
      const std::size_t n = bytesDelGap(gap);
      auto *dentro = reinterpret_cast<std::uint8_t *>(&righe);
      if (usati + n <= sizeof righe) {
        scriviGap(dentro + usati, gap);
        info += std::uint64_t{n} << 22;
        return;
      }
      auto *const nuovo = reinterpret_cast<std::uint8_t *>(magazzino.prendi(1));
      std::memcpy(nuovo, dentro, usati);
      std::memcpy(scriviGap(nuovo + usati, gap), &riga, 8);
      righe = reinterpret_cast<std::uintptr_t>(nuovo);
      info = std::uint64_t{usati + n} << 22 | std::uint64_t{1} << 16 | lunghezza();
      return;
    }
    std::uint8_t *p = pezzo();
    std::uint64_t ultima;
    std::memcpy(&ultima, p + usati, 8);
    const std::uint64_t gap = riga - ultima;
    const std::size_t n = bytesDelGap(gap);
    if (usati + n + 8 > MagazzinoRighe::capienza(classe())) {
      p = reinterpret_cast<std::uint8_t *>(
          magazzino.sposta(reinterpret_cast<std::byte *>(p), classe(), usati + 8));
      righe = reinterpret_cast<std::uintptr_t>(p);
      info += std::uint64_t{1} << 16;
    }
    std::memcpy(scriviGap(p + usati, gap), &riga, 8);
    info += std::uint64_t{n} << 22;
  }

  /// Where appending reads and writes next, for asking for it early.
  const void *coda() const { return pezzo() + usati(); }

private:
  std::uint8_t *pezzo() const {
    return reinterpret_cast<std::uint8_t *>(static_cast<std::uintptr_t>(righe));
  }
};
static_assert(sizeof(Voce) == 16);

/// The entries of one part of the index, packed one after the other in
/// blocks that never move. Each is known by a 32-bit reference, which a table
/// cell holds in place of an address, so a cell takes 8 bytes.
class ArchivioVoci {
public:
  static constexpr std::size_t dimensioneBlocco = std::size_t{2} << 20;
  static constexpr unsigned bitsPosto = 18; // the 8-byte places of a block
  static_assert(dimensioneBlocco / 8 == std::size_t{1} << bitsPosto);

  /// A new entry of `n` bytes (a multiple of 8), zeroed, with `margine`
  /// readable bytes after it; never 0.
  std::uint32_t prendi(std::size_t n) {
    if (blocchi_.empty() || dimensioneBlocco - usati_ < n + margine) {
      // Past 2^14 blocks, 32 GiB of entries, a reference cannot name it.
      if (blocchi_.size() + 1 >= std::size_t{1} << (32 - bitsPosto))
        throw std::bad_alloc();
      blocchi_.push_back({Mappa(dimensioneBlocco), 0});
      usati_ = 0;
    }
    const auto riferimento = static_cast<std::uint32_t>(blocchi_.size() << bitsPosto | usati_ / 8);
    usati_ += n;
    blocchi_.back().usati = usati_;
    return riferimento;
  }

  Voce *voce(std::uint32_t riferimento) const {
    return reinterpret_cast<Voce *>(blocchi_[(riferimento >> bitsPosto) - 1].mappa.dati() +
                                    std::size_t{riferimento & ((1u << bitsPosto) - 1)} * 8);
  }

  /// Calls `fare(voce, riferimento)` for every entry, in the order made.
  template <typename Fare> void perOgniVoce(Fare fare) const {
    for (std::size_t b = 0; b < blocchi_.size(); ++b) {
      std::byte *const inizio = blocchi_[b].mappa.dati();
      for (std::size_t posto = 0; posto < blocchi_[b].usati;) {
        auto *voce = reinterpret_cast<Voce *>(inizio + posto);
        fare(voce, static_cast<std::uint32_t>((b + 1) << bitsPosto | posto / 8));
        posto += Voce::dimensionePer(voce->lunghezza());
      }
    }
  }

private:
  struct Blocco {
    Mappa mappa;
    std::size_t usati;
  };
  std::vector<Blocco> blocchi_;
  std::size_t usati_ = 0; // of the last block
};
// Every entry fits in one block.
static_assert(Voce::dimensionePer(console::maxScanBytes - 1) + margine <=
              ArchivioVoci::dimensioneBlocco);

/// A word's entry, as the report sorts them.
using Chiave = const Voce *;

/// A word's first 8 bytes made into a number that orders like them. An entry
/// holds zeros after its word, so a word that is a prefix of another has the
/// smaller number, or the same.
inline std::uint64_t primiInOrdine(Chiave voce) {
  const std::uint64_t primi = carica(voce->byte());
  if constexpr (std::endian::native == std::endian::little)
    return __builtin_bswap64(primi);
  else
    return primi;
}

/// Ascending byte order of the words, bytes compared as unsigned values, a
/// word that is a prefix of another first: by their first 8 bytes, which
/// settle most pairs, then whole.
inline bool precede(Chiave a, Chiave b) {
  const std::uint64_t primiA = primiInOrdine(a);
  const std::uint64_t primiB = primiInOrdine(b);
  if (primiA != primiB)
    return primiA < primiB;
  return a->parola() < b->parola();
}

/// Sorts `elenco` by `precede`: up to a few tens of thousands of entries by
/// a copy of each one's first 8 bytes beside it in `copie`, so that most
/// comparisons read no entry; more, straight.
void ordina(std::span<Chiave> elenco, std::vector<std::pair<std::uint64_t, Chiave>> &copie) {
  if (elenco.size() < 2)
    return;
  if (elenco.size() > 65536) {
    std::sort(elenco.begin(), elenco.end(), precede);
    return;
  }
  copie.clear();
  for (const Chiave voce : elenco)
    copie.emplace_back(primiInOrdine(voce), voce);
  std::sort(copie.begin(), copie.end(), [](const auto &a, const auto &b) {
    if (a.first != b.first)
      return a.first < b.first;
    return a.second->parola() < b.second->parola();
  });
  for (std::size_t i = 0; i < elenco.size(); ++i)
    elenco[i] = copie[i].second;
}

/// A word waiting to be entered, with the number of its line.
struct Attesa {
  Parola parola;
  std::int64_t numeroRiga;
  Voce *voce; // the entry that the cell seems to hold
};

/// One part of the index: a hash map from a word to its line list, by open
/// addressing with linear probing. A table cell holds 32 bits of the word's
/// hash and the reference of its `Voce`, so a look-up reads only cells until
/// one has the same bits, and then only that word's `Voce`, which appending
/// reads anyway.
///
/// The worst case does not rest on the hash. Whoever writes the file may
/// know the hash, or guess a key drawn from poor randomness, and choose
/// words that crowd together in the table, or that all fall in one part.
/// Two bounds hold in every part whatever the hash does: no run of probes
/// passes `maxProbe` cells, and the probes made since the part's table was
/// last made stay under `probesPerLookUp` per look-up, plus `16 * maxProbe`.
/// When either would be passed, the part's table is made again under the
/// next key, and once the keys are used up the part's words move to an
/// ordered tree for the rest of the run. So with n distinct words in a part
/// and N look-ups in it (each word of the file that falls in it is one, and
/// so is each request), a look-up costs O(maxProbe) cells and
/// O(probesPerLookUp) amortised while the table lasts; each making of the
/// table costs O(n * maxProbe), and there are at most numeroChiavi - 1 of
/// them besides the growths, whose sizes make a geometric sum; after the
/// move, a look-up costs O(log n) comparisons of words. In all, O(N log n)
/// comparisons and O(N + n * maxProbe) probes at worst in each part, never
/// N * n, and no worse than that when every word falls in the same part.
/// Words, requests and the report are the same whatever route is taken;
/// only the time changes.
///
/// A part is used by one thread at a time: its worker while the file is
/// read, the calling thread for the requests, its worker again to sort.
template <typename Hash> class alignas(64) Indice {
public:
  static constexpr std::size_t maxProbeUsuale = 512;
  static constexpr std::uint64_t probesPerLookUp = 16;

  /// `maxProbe` is smaller only in tests, to take the other routes sooner.
  explicit Indice(Hash hash, std::size_t maxProbe = maxProbeUsuale)
      : hash_(std::move(hash)), maxProbe_(maxProbe), celle_(sizeof(Cella) * capienzaIniziale, true),
        capienza_(capienzaIniziale) {}

  /// Enters the words of `gruppo`, hashed under the key of `generazione`,
  /// in order; each must be followed by `margine` readable bytes. Each word
  /// goes through four steps, each step some words behind the one before,
  /// so that what a step reads has been asked for while other words were
  /// handled: where its cell is; the entry that the cell seems to hold;
  /// where that entry's list goes on; the appending itself.
  void entra(std::span<Attesa> gruppo, std::size_t generazione) {
    if (nellAlbero_) {
      for (const Attesa &attesa : gruppo)
        nellAlbero(attesa.parola)->aggiungi(attesa.numeroRiga, magazzino_);
      return;
    }
    const std::size_t attuale = generazione_;
    if (generazione != attuale)
      for (Attesa &attesa : gruppo)
        attesa.parola.h = hash_(attesa.parola.dati, attesa.parola.n, attuale);
    const std::size_t n = gruppo.size();
    Attesa *const attese = gruppo.data();
    // A step's index i - k * distanza wraps round, and so is not below n,
    // until the step has words to take.
    for (std::size_t i = 0; i < n + 3 * distanza; ++i) {
      if (i < n)
        __builtin_prefetch(celle() + slotFor(attese[i].parola.h));
      if (i - distanza < n) {
        Attesa &attesa = attese[i - distanza];
        attesa.voce = candidato(attesa.parola);
        __builtin_prefetch(attesa.voce);
      }
      if (i - 2 * distanza < n) {
        const Voce *voce = attese[i - 2 * distanza].voce;
        if (voce != nullptr && voce->classe() != 0)
          __builtin_prefetch(voce->coda(), 1);
      }
      if (i - 3 * distanza < n) {
        const std::size_t j = i - 3 * distanza;
        const Attesa &attesa = attese[j];
        ++lookUps_;
        // The entry found early may be another word with the same hash
        // bits, or none when the word came in since, a few words before.
        // A table made larger meanwhile leaves the entries where they are,
        // but under a new key, or in the tree, the words after this one must
        // be looked up again.
        Voce *voce = attesa.voce;
        if (voce == nullptr || !uguale(*voce, attesa.parola)) {
          voce = trovaOAggiungi(attesa.parola);
          if (nellAlbero_ || generazione_ != attuale) {
            voce->aggiungi(attesa.numeroRiga, magazzino_);
            entra(gruppo.subspan(j + 1), attuale);
            return;
          }
        }
        voce->aggiungi(attesa.numeroRiga, magazzino_);
      }
    }
    if (probes_ > budget())
      rifaiConNuovaChiave();
  }

  /// The entry of the `n` bytes at `dati` (followed by `margine` readable
  /// bytes), whose hash under the key of `generazione` is `h`, or none. The
  /// look-up adds nothing, though it may make the table again, as entering
  /// does.
  const Voce *cerca(const char *dati, std::size_t n, std::uint64_t h, std::size_t generazione) {
    for (;;) {
      if (nellAlbero_) {
        const auto trovata = albero_.find(std::string_view(dati, n));
        return trovata == albero_.end() ? nullptr : trovata->second;
      }
      if (generazione != generazione_) {
        generazione = generazione_;
        h = hash_(dati, n, generazione);
      }
      const Parola p = preparaParola(dati, n, h);
      ++lookUps_;
      std::size_t passi = 0;
      const Voce *trovata = nullptr;
      for (std::size_t i = slotFor(p.h); passi <= maxProbe_; i = nextSlot(i), ++passi) {
        const Cella cella = celle()[i];
        if (cella.riferimento == 0)
          break;
        if (cella.segno == segnoDi(p.h) && uguale(*archivio_.voce(cella.riferimento), p)) {
          trovata = archivio_.voce(cella.riferimento);
          break;
        }
      }
      probes_ += passi;
      if (passi <= maxProbe_ && probes_ <= budget())
        return trovata;
      rifaiConNuovaChiave();
      if (passi <= maxProbe_)
        return trovata; // the entry stays where it is
    }
  }

  /// Turns the part into the array of all its entries, sorted by `precede`,
  /// in the memory that the table held (a cell is as large as an address, or
  /// larger), and gives back the rest of that memory. The part can no
  /// longer be searched or added to.
  ///
  /// The entries are first placed by their first two bytes, walked in
  /// address order, and then each group is sorted on its own.
  std::span<Chiave> lasciaVoci() {
    static_assert(sizeof(Chiave) <= sizeof(Cella));
    if (nellAlbero_) {
      albero_.clear();
      celle_ = Mappa(sizeof(Chiave) * voci_);
    }
    auto *voci = celle_.come<Chiave>();
    constexpr std::size_t gruppi = 65536;
    std::vector<std::uint32_t> fini(gruppi, 0); // of each group, once the entries are placed
    const auto gruppo = [](const Voce *voce) {
      const auto *byte = reinterpret_cast<const unsigned char *>(voce->byte());
      return std::size_t{byte[0]} << 8 | byte[1]; // zeros follow a word of one byte
    };
    archivio_.perOgniVoce([&](const Voce *voce, std::uint32_t) { ++fini[gruppo(voce)]; });
    std::uint32_t n = 0;
    for (std::uint32_t &fine : fini)
      n += std::exchange(fine, n); // the group's start, until its entries are placed
    archivio_.perOgniVoce(
        [&](const Voce *voce, std::uint32_t) { voci[fini[gruppo(voce)]++] = voce; });
    celle_.tieni(std::size_t{n} * sizeof(Chiave));
    capienza_ = 0;
    std::vector<std::pair<std::uint64_t, Chiave>> copie;
    for (std::size_t g = 0, inizio = 0; g < gruppi; inizio = fini[g++])
      ordina(std::span(voci + inizio, voci + fini[g]), copie);
    return {voci, n};
  }

  /// Whether the words have moved to the tree; for tests.
  bool nellAlbero() const { return nellAlbero_; }

private:
  static constexpr std::size_t capienzaIniziale = 1024;
  static constexpr std::size_t distanza = 16;

  struct Cella {
    std::uint32_t segno;       // the top 32 bits of the word's hash
    std::uint32_t riferimento; // of its entry; 0: the cell is free
  };
  // The top bits of the hash place a word (its part was chosen by the low
  // ones), and its cell keeps them, so that a larger table is made from the
  // cells alone.
  static std::uint32_t segnoDi(std::uint64_t h) { return static_cast<std::uint32_t>(h >> 32); }
  std::size_t postoDi(std::uint32_t segno) const {
    return static_cast<std::size_t>(mulHigh(std::uint64_t{segno} << 32, capienza_));
  }
  std::size_t slotFor(std::uint64_t h) const { return postoDi(segnoDi(h)); }
  std::size_t nextSlot(std::size_t i) const { return i + 1 == capienza_ ? 0 : i + 1; }
  std::uint64_t budget() const { return probesPerLookUp * lookUps_ + 16 * maxProbe_; }

  // Whether `voce` holds `p`. Past its word, an entry holds zeros up to a
  // multiple of 8, so its first 8 bytes are those of `p` when they match.
  static bool uguale(const Voce &voce, const Parola &p) {
    if (voce.lunghezza() != p.n || carica(voce.byte()) != p.primi)
      return false;
    for (std::size_t i = 8; i < p.n; i += 8)
      if (primi(carica(voce.byte() + i) ^ carica(p.dati + i), p.n - i) != 0)
        return false;
    return true;
  }

  // The first entry on the way of `p` whose hash has the same bits, or none;
  // none too when the way is longer than the bound, which the full look-up
  // that follows then meets.
  Voce *candidato(const Parola &p) {
    std::size_t i = slotFor(p.h);
    for (std::size_t passi = 0; passi <= maxProbe_; ++passi, i = nextSlot(i)) {
      const Cella cella = celle()[i];
      if (cella.riferimento == 0)
        break;
      if (cella.segno == segnoDi(p.h)) {
        probes_ += passi;
        return archivio_.voce(cella.riferimento);
      }
    }
    return nullptr;
  }

  Voce *trovaOAggiungi(Parola p) {
    for (;;) {
      if (nellAlbero_)
        return nellAlbero(p);
      std::size_t i = slotFor(p.h);
      std::size_t passi = 0;
      for (; celle()[i].riferimento != 0 && passi <= maxProbe_; i = nextSlot(i), ++passi) {
        const Cella cella = celle()[i];
        if (cella.segno == segnoDi(p.h) && uguale(*archivio_.voce(cella.riferimento), p)) {
          probes_ += passi;
          return archivio_.voce(cella.riferimento);
        }
      }
      probes_ += passi;
      if (passi > maxProbe_)
        rifaiConNuovaChiave();
      else if ((voci_ + 1) * 4 > capienza_ * 3)
        cresci();
      else {
        const std::uint32_t riferimento = nuovaVoce(p);
        celle()[i] = {segnoDi(p.h), riferimento};
        return archivio_.voce(riferimento);
      }
      p.h = hash_(p.dati, p.n, generazione_);
    }
  }

  std::uint32_t nuovaVoce(const Parola &p) {
    const std::uint32_t riferimento = archivio_.prendi(Voce::dimensionePer(p.n));
    Voce *const voce = archivio_.voce(riferimento);
    voce->info = p.n;
    std::memcpy(voce + 1, p.dati, p.n);
    ++voci_;
    return riferimento;
  }

  Voce *nellAlbero(const Parola &p) {
    const std::string_view parola(p.dati, p.n);
    const auto dove = albero_.lower_bound(parola);
    if (dove != albero_.end() && dove->first == parola)
      return dove->second;
    Voce *const voce = archivio_.voce(nuovaVoce(p));
    albero_.emplace_hint(dove, voce->parola(), voce);
    return voce;
  }

  // By a quarter, so that the table is never under 3/5 full once grown: a
  // larger step would leave it half empty as often as not. The cells say
  // where their words go, so no word is hashed or read again: the old table
  // is walked in order, and for that moment both are there.
  void cresci() {
    if (capienza_ / 4 > SIZE_MAX / sizeof(Cella) / 5)
      throw std::bad_alloc();
    const Mappa vecchie = std::move(celle_);
    const std::size_t vecchia = capienza_;
    capienza_ = capienza_ / 4 * 5;
    celle_ = Mappa(sizeof(Cella) * capienza_, true);
    probes_ = 0;
    lookUps_ = 0;
    for (const Cella &cella : std::span(vecchie.come<Cella>(), vecchia)) {
      if (cella.riferimento == 0)
        continue;
      std::size_t i = postoDi(cella.segno);
      for (std::size_t passi = 0; celle()[i].riferimento != 0; i = nextSlot(i))
        if (++passi > maxProbe_) {
          rifaiConNuovaChiave();
          return;
        }
      celle()[i] = cella;
    }
  }

  // The words crowd together under this key: the table is made again under
  // the next one, and after the last, the words go to the tree.
  void rifaiConNuovaChiave() {
    for (std::size_t g = generazione_ + 1; g < numeroChiavi; ++g) {
      generazione_ = g;
      if (rifai(capienza_))
        return;
    }
    celle_ = Mappa();
    capienza_ = 0;
    nellAlbero_ = true;
    archivio_.perOgniVoce(
        [this](Voce *voce, std::uint32_t) { albero_.emplace(voce->parola(), voce); });
  }

  // Makes the table of `capienza` cells again, from the entries alone,
  // walked in address order, under the current key; the old one goes first,
  // as both at once would make the peak of the run. False, with the table
  // left unfinished, when a run of probes would pass the bound.
  bool rifai(std::size_t capienza) {
    celle_ = Mappa();
    capienza_ = capienza;
    celle_ = Mappa(sizeof(Cella) * capienza_, true);
    probes_ = 0;
    lookUps_ = 0;
    // Each entry's cell is asked for `distanza` entries before it is
    // written, so that the waits for the cells overlap.
    struct Posto {
      std::uint32_t segno;
      std::uint32_t riferimento;
      std::size_t cella;
    };
    std::array<Posto, distanza> inAttesa;
    std::size_t visti = 0;
    bool fatta = true;
    const auto metti = [&](const Posto &posto) {
      std::size_t i = posto.cella;
      for (std::size_t passi = 0; celle()[i].riferimento != 0; i = nextSlot(i))
        if (++passi > maxProbe_) {
          fatta = false;
          return;
        }
      celle()[i] = {posto.segno, posto.riferimento};
    };
    archivio_.perOgniVoce([&](const Voce *voce, std::uint32_t riferimento) {
      if (!fatta)
        return;
      const std::uint64_t h = hash_(voce->byte(), voce->lunghezza(), generazione_);
      Posto &posto = inAttesa[visti++ % distanza];
      if (visti > distanza)
        metti(posto);
      posto = {segnoDi(h), riferimento, slotFor(h)};
      __builtin_prefetch(celle() + posto.cella, 1);
    });
    for (std::size_t k = visti > distanza ? visti - distanza : 0; fatta && k < visti; ++k)
      metti(inAttesa[k % distanza]);
    return fatta;
  }

  Cella *celle() const { return celle_.come<Cella>(); }

  Hash hash_;
  std::size_t maxProbe_;
  std::size_t generazione_ = 0; // the key that the table is made under
  std::uint64_t probes_ = 0;    // since the table was last made
  std::uint64_t lookUps_ = 0;   // likewise
  Mappa celle_;
  std::size_t capienza_;
  std::size_t voci_ = 0;
  bool nellAlbero_ = false;
  std::map<std::string_view, Voce *> albero_; // the words once in the tree
  ArchivioVoci archivio_;                     // the entries, with their words
  MagazzinoRighe magazzino_;                  // the line lists that left them
};

/// The index: one part per worker, the part of a word chosen by its hash
/// under the run's first key, which every thread can work out.
template <typename Hash> class IndiceDiviso {
public:
  IndiceDiviso(const Hash &hash, std::size_t parti,
               std::size_t maxProbe = Indice<Hash>::maxProbeUsuale)
      : hash_(hash) {
    for (std::size_t i = 0; i < parti; ++i)
      parti_.push_back(std::make_unique<Indice<Hash>>(hash, maxProbe));
  }

  std::size_t parti() const { return parti_.size(); }
  Indice<Hash> &parte(std::size_t i) { return *parti_[i]; }

  /// The hash that chooses the part, of `n` bytes followed by `margine`
  /// readable ones; for any thread, since the keys never change.
  std::uint64_t hashDi(const char *dati, std::size_t n) const { return hash_(dati, n, 0); }

  /// From the hash's low bits, which a part's own table uses only to tell
  /// words apart within a cell, not to place them.
  std::size_t parteDi(std::uint64_t h) const {
    return static_cast<std::size_t>((h & 0xFFFFFFFFu) * parti_.size() >> 32);
  }

  /// The entry of `parola`, or none.
  const Voce *cerca(std::string_view parola) {
    std::string copia(parola);
    copia.append(margine, '\0');
    const std::uint64_t h = hashDi(copia.data(), parola.size());
    return parte(parteDi(h)).cerca(copia.data(), parola.size(), h, 0);
  }

private:
  Hash hash_;
  std::vector<std::unique_ptr<Indice<Hash>>> parti_;
};

/// The bytes of a small file of the system, such as /proc/self/cgroup; empty
/// when it cannot be read.
std::string leggiFileDiSistema(const std::string &percorso) {
  const int fd = ::open(percorso.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return {};
  std::string testo;
  char pezzo[512];
  for (ssize_t letti; testo.size() < 65536 && (letti = ::read(fd, pezzo, sizeof pezzo)) != 0;) {
    if (letti < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    testo.append(pezzo, static_cast<std::size_t>(letti));
  }
  ::close(fd);
  return testo;
}

/// The CPUs that a cgroup's CPU quota allows the process, rounded up: the
/// smallest quota over its cgroup and those above it, or 0 when none is set.
/// `gruppi` is what /proc/self/cgroup holds, `radice` where the version 2
/// hierarchy is mounted.
std::size_t processoriDellaQuota(const std::string &gruppi, const std::string &radice) {
  const std::size_t riga = gruppi.starts_with("0::") ? 0 : gruppi.find("\n0::");
  if (riga == std::string::npos)
    return 0;
  const std::size_t inizio = gruppi.find("::", riga) + 2;
  std::string gruppo = gruppi.substr(inizio, gruppi.find('\n', inizio) - inizio);
  std::size_t minimo = 0;
  for (;;) {
    // "max 100000" sets no quota; "150000 100000" allows one and a half CPUs.
    const std::string quota = leggiFileDiSistema(radice + gruppo + "/cpu.max");
    unsigned long long tempo = 0;
    unsigned long long periodo = 0;
    if (std::sscanf(quota.c_str(), "%llu %llu", &tempo, &periodo) == 2 && tempo > 0 &&
        periodo > 0) {
      const auto processori = static_cast<std::size_t>((tempo + periodo - 1) / periodo);
      minimo = minimo == 0 ? processori : std::min(minimo, processori);
    }
    const std::size_t taglio = gruppo.find_last_of('/');
    if (gruppo.empty() || gruppo == "/" || taglio == std::string::npos)
      return minimo;
    gruppo.resize(taglio == 0 ? 1 : taglio);
    if (gruppo == "/")
      gruppo.clear();
  }
}

/// How many CPUs the process may run on: those of its affinity mask (the
/// machine's count, which std::thread::hardware_concurrency gives, is wrong
/// under taskset or a container's cpuset), and no more than a CPU quota
/// lets it keep busy.
[[maybe_unused]] std::size_t processoriUsabili() {
  std::size_t processori = 1;
  for (std::size_t posti = 1024; posti <= 65536; posti *= 2) {
    cpu_set_t *const insieme = CPU_ALLOC(posti);
    if (insieme == nullptr)
      break;
    const std::size_t bytes = CPU_ALLOC_SIZE(posti);
    const int esito = ::sched_getaffinity(0, bytes, insieme);
    if (esito == 0)
      processori = static_cast<std::size_t>(CPU_COUNT_S(bytes, insieme));
    CPU_FREE(insieme);
    if (esito == 0 || errno != EINVAL)
      break;
  }
  const std::size_t quota =
      processoriDellaQuota(leggiFileDiSistema("/proc/self/cgroup"), "/sys/fs/cgroup");
  if (quota > 0)
    processori = std::min(processori, quota);
  return std::max<std::size_t>(processori, 1);
}

/// The workers the run wants for the file `fd`: one per CPU it may use, none
/// beside the calling thread when that is one. No more than one for each
/// megabyte that a regular file holds when it is opened (a size it may not
/// keep, which matters only to the time): a smaller file is read sooner than
/// threads are started, and each worker takes its batches, buffers and
/// stack. Past 64, the one reading thread cannot keep more busy. A test build
/// sets the count, whatever the file.
std::size_t lavoratoriVoluti([[maybe_unused]] int fd) {
#ifdef INDICERIGHE_WORKERS
  static_assert(INDICERIGHE_WORKERS >= 1);
  const std::size_t lavoratori = INDICERIGHE_WORKERS;
#else
  std::size_t lavoratori = std::min<std::size_t>(processoriUsabili(), 64);
  if (struct stat file{}; ::fstat(fd, &file) == 0 && S_ISREG(file.st_mode))
    lavoratori = std::min(lavoratori, static_cast<std::size_t>(file.st_size >> 20));
#endif
  return lavoratori <= 1 ? 0 : lavoratori;
}

/// Worker threads that run one task after another, each task on all of them
/// at once: `avvia` hands it over, `attendi` waits until every one has
/// returned from it. The threads wait between tasks and end with the team.
class Squadra {
public:
  /// Starts `voluti` threads, or as many as the system lets it start.
  explicit Squadra(std::size_t voluti) {
    fili_.reserve(voluti);
    for (std::size_t i = 0; i < voluti; ++i) {
      try {
        fili_.emplace_back([this, i] { lavora(i); });
      } catch (const std::system_error &) {
        break;
      }
    }
  }
  Squadra(const Squadra &) = delete;
  Squadra &operator=(const Squadra &) = delete;
  ~Squadra() {
    {
      const std::lock_guard<std::mutex> chiave(mutex_);
      finita_ = true;
    }
    compito_.notify_all();
    for (std::thread &filo : fili_)
      filo.join();
  }

  std::size_t size() const { return fili_.size(); }

  /// Every thread runs `lavoro(i)`, i its number from 0; returns at once.
  void avvia(std::function<void(std::size_t)> lavoro) {
    {
      const std::lock_guard<std::mutex> chiave(mutex_);
      lavoro_ = std::move(lavoro);
      ++turno_;
      attivi_ = fili_.size();
    }
    compito_.notify_all();
  }

  /// Waits until every thread has returned from the task; then throws what
  /// the first one that failed threw.
  void attendi() {
    std::unique_lock<std::mutex> chiave(mutex_);
    fatto_.wait(chiave, [this] { return attivi_ == 0; });
    if (errore_)
      std::rethrow_exception(std::exchange(errore_, nullptr));
  }

private:
  void lavora(std::size_t i) {
    for (std::uint64_t visto = 0;;) {
      {
        std::unique_lock<std::mutex> chiave(mutex_);
        compito_.wait(chiave, [&] { return finita_ || turno_ != visto; });
        if (finita_)
          return;
        visto = turno_;
      }
      try {
        lavoro_(i);
      } catch (...) {
        const std::lock_guard<std::mutex> chiave(mutex_);
        if (!errore_)
          errore_ = std::current_exception();
      }
      const std::lock_guard<std::mutex> chiave(mutex_);
      if (--attivi_ == 0)
        fatto_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable compito_;
  std::condition_variable fatto_;
  std::function<void(std::size_t)> lavoro_;
  std::uint64_t turno_ = 0;
  std::size_t attivi_ = 0;
  bool finita_ = false;
  std::exception_ptr errore_;
  std::vector<std::thread> fili_; // last, so that the others are there when they start
};

/// A word of a batch, for its part of the index.
struct Occorrenza {
  std::uint64_t h;      // under the first key
  std::uint32_t inizio; // in the batch's text
  std::uint16_t lunghezza;
  std::uint16_t riga; // lines after the batch's first
};
static_assert(sizeof(Occorrenza) == 16);

/// The bytes of lines that a batch takes, and so the most words it can hold:
/// a word is followed by white space or a line feed.
constexpr std::size_t bytesPerPacco = 128 * 1024;
constexpr std::size_t testoMassimo = bytesPerPacco + console::maxScanBytes + margine;
constexpr std::size_t paroleMassime = (bytesPerPacco + console::maxScanBytes) / 2 + 1;
static_assert(testoMassimo <= UINT32_MAX);

/// The words of a batch, in room mapped for the most there can be: pages
/// never reached take no memory, and all of them go back to the system with
/// the batch, where the heap of the thread that filled them might keep them.
class Occorrenze {
public:
  Occorrenze() : mappa_(paroleMassime * sizeof(Occorrenza)) {}
  Occorrenza *data() const { return mappa_.come<Occorrenza>(); }
  std::size_t size() const { return n_; }
  void clear() { n_ = 0; }
  void resize(std::size_t n) { n_ = n; }
  void push_back(const Occorrenza &occorrenza) { data()[n_++] = occorrenza; }
  const Occorrenza *begin() const { return data(); }
  const Occorrenza *end() const { return data() + n_; }

private:
  Mappa mappa_;
  std::size_t n_ = 0;
};

/// Lines of the file, one after the other with a line feed after each (a
/// line never holds one), then `margine` zeros; after splitting, their words
/// grouped by part.
struct Pacco {
  static constexpr std::size_t righeMassime = UINT16_MAX; // so a line within fits 16 bits

  Mappa testo{testoMassimo};
  std::size_t usati = 0;
  std::int64_t primaRiga = 0; // the number of the line before its first
  bool ultimo = false;        // no line comes after these
  Occorrenze occorrenze;
  std::vector<std::uint32_t> inizi; // of each part's words in `occorrenze`, and their end
};

/// Fills batches from the file, in order, by one FileScanner in lines mode.
class Lettore {
public:
  explicit Lettore(int fd) : scanner_(fd, console::ScanMode::lines) {}

  /// Up to the batch's size, or to the end of the scan, which marks the
  /// batch as the last.
  void riempi(Pacco &pacco) {
    pacco.usati = 0;
    pacco.primaRiga = numeroRiga_;
    pacco.ultimo = false;
    char *const testo = pacco.testo.come<char>();
    std::string_view letta;
    for (std::size_t righe = 0; pacco.usati < bytesPerPacco && righe < Pacco::righeMassime;
         ++righe) {
      if (!scanner_.nextPiece(letta)) {
        pacco.ultimo = true;
        break;
      }
      ++numeroRiga_;
      if (!letta.empty())
        std::memcpy(testo + pacco.usati, letta.data(), letta.size());
      pacco.usati += letta.size();
      testo[pacco.usati++] = '\n';
    }
    std::memset(testo + pacco.usati, 0, margine);
  }

private:
  console::FileScanner scanner_;
  std::int64_t numeroRiga_ = 0;
};

/// What a worker keeps from one batch to the next while it splits them.
struct Appunti {
  std::vector<std::string_view> parole;
  Occorrenze occorrenze;
  std::vector<Attesa> attese;
};

/// Splits the lines of `pacco` into words, hashes them, and groups them by
/// part, each part's in file order.
template <typename Hash>
void dividi(Pacco &pacco, const IndiceDiviso<Hash> &indice, Appunti &appunti) {
  const char *const testo = pacco.testo.come<char>();
  Occorrenze &tutte = indice.parti() == 1 ? pacco.occorrenze : appunti.occorrenze;
  tutte.clear();
  std::uint16_t riga = 0;
  for (std::size_t inizio = 0; inizio < pacco.usati; ++riga) {
    const auto *fine =
        static_cast<const char *>(std::memchr(testo + inizio, '\n', pacco.usati - inizio));
    const auto lunghezza = static_cast<std::size_t>(fine - (testo + inizio));
    console::splitFields(std::string_view(testo + inizio, lunghezza), appunti.parole);
    for (const std::string_view parola : appunti.parole)
      tutte.push_back({indice.hashDi(parola.data(), parola.size()),
                       static_cast<std::uint32_t>(parola.data() - testo),
                       static_cast<std::uint16_t>(parola.size()), riga});
    inizio += lunghezza + 1;
  }
  pacco.inizi.assign(indice.parti() + 1, 0);
  if (indice.parti() == 1) {
    pacco.inizi[1] = static_cast<std::uint32_t>(tutte.size());
    return;
  }
  for (const Occorrenza &occorrenza : tutte)
    ++pacco.inizi[indice.parteDi(occorrenza.h) + 1];
  for (std::size_t parte = 1; parte < pacco.inizi.size(); ++parte)
    pacco.inizi[parte] += pacco.inizi[parte - 1];
  pacco.occorrenze.resize(tutte.size());
  std::vector<std::uint32_t> posti(pacco.inizi.begin(), pacco.inizi.end() - 1);
  for (const Occorrenza &occorrenza : tutte)
    pacco.occorrenze.data()[posti[indice.parteDi(occorrenza.h)]++] = occorrenza;
}

/// Enters the words of `pacco` that belong to the part `parte`.
template <typename Hash>
void entraParte(const Pacco &pacco, std::size_t parte, Indice<Hash> &indice, Appunti &appunti) {
  constexpr std::size_t gruppo = 1024;
  const std::span<const Occorrenza> occorrenze(pacco.occorrenze.data() + pacco.inizi[parte],
                                               pacco.inizi[parte + 1] - pacco.inizi[parte]);
  for (std::size_t k = 0; k < occorrenze.size(); k += gruppo) {
    appunti.attese.clear();
    for (const Occorrenza &o : occorrenze.subspan(k, std::min(gruppo, occorrenze.size() - k))) {
      const char *const dati = pacco.testo.come<char>() + o.inizio;
      appunti.attese.push_back(
          {preparaParola(dati, o.lunghezza, o.h), pacco.primaRiga + 1 + o.riga, nullptr});
    }
    indice.entra(appunti.attese, 0);
  }
}

/// The batches going round between the reading thread and the workers, and
/// how far each has got. A batch is split by whichever worker takes it, then
/// entered by every worker into its own part, in the order of the batches;
/// once all have, it goes back to be filled again. A failure on any thread
/// stops them all, and the first one's exception is kept.
template <typename Hash> class Indicizzazione {
public:
  Indicizzazione(int fd, IndiceDiviso<Hash> &indice)
      : lettore_(fd), indice_(indice), pacchi_(indice.parti() + 4), dormienti_(indice.parti()),
        stati_(pacchi_.size()), prossimi_(indice.parti(), 0) {}

  /// The reading thread's side, until the scan ends.
  void leggi() {
    try {
      for (bool ultimo = false; !ultimo;) {
        std::unique_lock<std::mutex> chiave(mutex_);
        perIlLettore_.wait(chiave,
                           [this] { return fermo_ || pubblicati_ - finiti_ < pacchi_.size(); });
        if (fermo_)
          return;
        Pacco &pacco = pacchi_[pubblicati_ % pacchi_.size()];
        chiave.unlock();
        lettore_.riempi(pacco);
        ultimo = pacco.ultimo;
        chiave.lock();
        stati_[pubblicati_ % pacchi_.size()] = {false, 0};
        ++pubblicati_;
        letturaFinita_ = ultimo;
        chiave.unlock();
        svegliaChiDorme(false, 0);
      }
    } catch (...) {
      ferma();
    }
  }

  /// The side of the worker that owns `parte`, until every batch is entered.
  void lavora(std::size_t parte) {
    Appunti appunti;
    try {
      std::unique_lock<std::mutex> chiave(mutex_);
      while (!fermo_) {
        const std::uint64_t prossimo = prossimi_[parte];
        if (prossimo < pubblicati_ && stati_[prossimo % pacchi_.size()].diviso) {
          chiave.unlock();
          entraParte(pacchi_[prossimo % pacchi_.size()], parte, indice_.parte(parte), appunti);
          chiave.lock();
          prossimi_[parte] = prossimo + 1;
          // Every part enters the batches in order, so they are done in order.
          if (++stati_[prossimo % pacchi_.size()].entrati == indice_.parti()) {
            finiti_ = prossimo + 1;
            perIlLettore_.notify_one();
          }
          continue;
        }
        if (daDividere_ < pubblicati_) {
          const std::uint64_t scelto = daDividere_++;
          chiave.unlock();
          dividi(pacchi_[scelto % pacchi_.size()], indice_, appunti);
          chiave.lock();
          stati_[scelto % pacchi_.size()].diviso = true;
          chiave.unlock();
          svegliaChiDorme(true, scelto);
          chiave.lock();
          continue;
        }
        if (letturaFinita_ && prossimo == pubblicati_)
          return;
        dormienti_[parte].dorme = true;
        dormienti_[parte].sveglia.wait(chiave);
        dormienti_[parte].dorme = false;
      }
    } catch (...) {
      ferma();
    }
  }

  /// Throws what stopped the work, if anything did.
  void esito() {
    if (errore_)
      std::rethrow_exception(errore_);
  }

private:
  struct Stato {
    bool diviso;
    std::size_t entrati; // parts that have taken its words
  };

  void ferma() {
    {
      const std::lock_guard<std::mutex> chiave(mutex_);
      if (!errore_)
        errore_ = std::current_exception();
      fermo_ = true;
    }
    for (Dormiente &dormiente : dormienti_)
      dormiente.sveglia.notify_one();
    perIlLettore_.notify_all();
  }

  // Wakes the workers that sleep waiting for the batch `pronto`, just split,
  // or else, for a batch just filled, one that sleeps: waking them all at
  // every batch would cost more than the work between.
  void svegliaChiDorme(bool diviso, std::uint64_t pronto) {
    const std::lock_guard<std::mutex> chiave(mutex_);
    for (std::size_t parte = 0; parte < dormienti_.size(); ++parte) {
      if (!dormienti_[parte].dorme || (diviso && prossimi_[parte] != pronto))
        continue;
      dormienti_[parte].dorme = false;
      dormienti_[parte].sveglia.notify_one();
      if (!diviso)
        return;
    }
  }

  Lettore lettore_;
  IndiceDiviso<Hash> &indice_;
  std::vector<Pacco> pacchi_; // batch k in pacchi_[k % size]
  std::mutex mutex_;
  struct Dormiente {
    std::condition_variable sveglia;
    bool dorme = false;
  };
  std::vector<Dormiente> dormienti_; // one for each worker
  std::condition_variable perIlLettore_;
  std::vector<Stato> stati_;
  std::vector<std::uint64_t> prossimi_; // the next batch each part enters
  std::uint64_t pubblicati_ = 0;        // batches filled
  std::uint64_t daDividere_ = 0;        // the next batch to split
  std::uint64_t finiti_ = 0;            // batches entered by every part
  bool letturaFinita_ = false;
  bool fermo_ = false;
  std::exception_ptr errore_;
};

/// Indexes the file: the calling thread reads while the team splits and
/// enters, or, with no team, the calling thread does all of it, a batch at a
/// time.
template <typename Hash> void indicizza(int fd, IndiceDiviso<Hash> &indice, Squadra &squadra) {
  if (squadra.size() == 0) {
    Lettore lettore(fd);
    Pacco pacco;
    Appunti appunti;
    do {
      lettore.riempi(pacco);
      dividi(pacco, indice, appunti);
      entraParte(pacco, 0, indice.parte(0), appunti);
    } while (!pacco.ultimo);
    return;
  }
  Indicizzazione<Hash> indicizzazione(fd, indice);
  squadra.avvia([&](std::size_t parte) { indicizzazione.lavora(parte); });
  indicizzazione.leggi();
  squadra.attendi();
  indicizzazione.esito();
}

// 10^0 to 10^19, all that 64 bits hold.
constexpr std::array<std::uint64_t, 20> potenzeDiDieci = [] {
  std::array<std::uint64_t, 20> potenze{};
  std::uint64_t potenza = 1;
  for (std::uint64_t &p : potenze) {
    p = potenza;
    potenza *= 10; // wraps after the last, which is never read
  }
  return potenze;
}();

constexpr char coppieDiCifre[] = "00010203040506070809"
                                 "10111213141516171819"
                                 "20212223242526272829"
                                 "30313233343536373839"
                                 "40414243444546474849"
                                 "50515253545556575859"
                                 "60616263646566676869"
                                 "70717273747576777879"
                                 "80818283848586878889"
                                 "90919293949596979899";

/// Decimal digits of `n`.
inline unsigned cifre(std::uint64_t n) {
  unsigned conteggio = 1;
  while (conteggio < 20 && n >= potenzeDiDieci[conteggio])
    ++conteggio;
  return conteggio;
}

/// The digits of `n`, the last just before `fine`.
inline void scriviCifre(char *fine, std::uint64_t n) {
  for (; n >= 100; n /= 100) {
    fine -= 2;
    std::memcpy(fine, coppieDiCifre + 2 * (n % 100), 2);
  }
  if (n >= 10)
    std::memcpy(fine - 2, coppieDiCifre + 2 * n, 2);
  else
    fine[-1] = static_cast<char>('0' + n);
}

/// Calls `fare(riga, cifre)` with each line number of `lista` and its count
/// of digits. Line numbers never go down, so the count changes only past a
/// power of ten, which one comparison sees.
template <typename Fare> void perOgniNumero(std::span<const std::uint8_t> lista, Fare fare) {
  std::uint64_t soglia = 10;
  unsigned lunghezza = 1;
  perOgniRiga(lista, [&](std::uint64_t riga) {
    if (riga >= soglia) {
      lunghezza = cifre(riga);
      soglia = lunghezza < 20 ? potenzeDiDieci[lunghezza] : UINT64_MAX;
    }
    fare(riga, lunghezza);
  });
}

/// The size of the line list rendered as the console renders a list of
/// integers: "[", the numbers with one blank between each two, "]".
std::size_t misuraLista(std::span<const std::uint8_t> lista) {
  std::size_t bytes = 1;
  perOgniNumero(lista, [&](std::uint64_t, unsigned lunghezza) { bytes += lunghezza + 1; });
  return lista.empty() ? 2 : bytes;
}

/// Renders the numbers of the gaps from `da` to `a`, each followed by a
/// blank, at `out`, any of the bytes up to `limite` being its to write;
/// `ultima` is the number before the first. Returns the end. The digits of
/// a number are made from those of the one before: a gap below 10, as
/// nearly every gap of a frequent word is, is added to them in place,
/// carrying as on paper, and only a larger one has its number written out.
char *scriviNumeri(char *out, const char *limite, const std::uint8_t *da, const std::uint8_t *a,
                   std::uint64_t ultima) {
  constexpr std::size_t posti = 24;
  char numero[posti]; // the digits of the last number, from the first
  std::size_t n = 0;
  if (ultima > 0) {
    n = cifre(ultima);
    scriviCifre(numero + n, ultima);
  }
  perOgniRiga(
      {da, a},
      [&](std::uint64_t riga) {
        if (const std::uint64_t gap = riga - ultima; gap < 10) {
          std::size_t i = n;
          for (auto riporto = static_cast<unsigned>(gap); riporto > 0;) {
            if (i == 0) {
              std::memmove(numero + 1, numero, n++);
              numero[0] = '0';
              i = 1;
            }
            const unsigned somma = static_cast<unsigned>(numero[--i] - '0') + riporto;
            numero[i] = static_cast<char>('0' + somma % 10);
            riporto = somma / 10;
          }
        } else {
          n = cifre(riga);
          scriviCifre(numero + n, riga);
        }
        ultima = riga;
        // One copy of fixed size where there is room for it, beyond the digits
        // too, which what follows writes over.
        if (limite - out >= static_cast<std::ptrdiff_t>(posti))
          std::memcpy(out, numero, posti);
        else
          std::memcpy(out, numero, n);
        out += n;
        *out++ = ' ';
      },
      ultima);
  return out;
}

/// Renders the line list into the `misuraLista(lista)` bytes at `out`, any
/// of the bytes up to `limite` being its to write; returns their end.
char *scriviLista(char *out, const char *limite, std::span<const std::uint8_t> lista) {
  *out++ = '[';
  if (lista.empty()) {
    *out++ = ']';
    return out;
  }
  out = scriviNumeri(out, limite, lista.data(), lista.data() + lista.size(), 0);
  out[-1] = ']';
  return out;
}

/// A stretch of a long line list: its gaps, the number before its first, and
/// where its rendered numbers begin, counted from the list's first.
struct Tappa {
  std::size_t gap;
  std::uint64_t ultima;
  std::size_t uscita;
};

/// Cuts the line list into stretches of `numeri` numbers, which can be
/// rendered apart, into `tappe`, with one more at the end.
void tappeDi(std::span<const std::uint8_t> lista, std::size_t numeri, std::vector<Tappa> &tappe) {
  tappe.assign(1, {0, 0, 0});
  std::size_t contati = 0;
  std::size_t uscita = 0;
  std::uint64_t ultima = 0;
  const std::uint8_t *const inizio = lista.data();
  const std::uint8_t *p = inizio;
  perOgniNumero(lista, [&](std::uint64_t riga, unsigned lunghezza) {
    // Where the next gap begins: after this one's last byte.
    while (*p++ >= 0x80) {
    }
    uscita += lunghezza + 1;
    ultima = riga;
    if (++contati % numeri == 0)
      tappe.push_back({static_cast<std::size_t>(p - inizio), ultima, uscita});
  });
  if (tappe.back().gap != lista.size())
    tappe.push_back({lista.size(), ultima, uscita});
}

/// The size of the report line of `voce`: "%s: %v\n" filled with the word
/// and its line list.
std::size_t misuraRiga(const Voce &voce) {
  return voce.lunghezza() + 2 + misuraLista(voce.lista()) + 1;
}

/// Renders the report line of `voce`, without its line feed, at `out`, any
/// of the bytes up to `limite` being its to write; returns the end.
char *scriviRiga(char *out, const char *limite, const Voce &voce) {
  std::memcpy(out, voce.byte(), voce.lunghezza());
  out += voce.lunghezza();
  *out++ = ':';
  *out++ = ' ';
  return scriviLista(out, limite, voce.lista());
}

/// Report lines rendered ahead, for the writing thread: short lines one
/// after the other, each with its line feed, or one long line without it.
struct Pezzo {
  std::string testo;
  std::size_t bytes = 0; // the lines' size, line feeds included
  bool lunga = false;
};

/// A line made ahead, without its line feed. printLine makes a long first
/// value's rendered text the line itself, so handing the text over, rather
/// than a copy, keeps the longest line in memory once.
struct RigaPronta {
  mutable std::string testo;
  std::string String() const { return std::move(testo); }
};

/// Hands the lines of `pezzo` to standard output, one write request per line.
void scriviPezzo(Pezzo &pezzo) {
  if (pezzo.lunga) {
    console::printLine(RigaPronta{std::move(pezzo.testo)});
    return;
  }
  for (std::string_view resto = pezzo.testo; !resto.empty();) {
    const std::size_t fine = resto.find('\n') + 1;
    console::printText("%s", resto.substr(0, fine));
    resto.remove_prefix(fine);
  }
}

/// Lines of this size or more are rendered one to a piece; the others are
/// gathered into pieces of up to this size.
constexpr std::size_t rigaLunga = 64 * 1024;

/// Renders the report lines of `voci`, in order, as pieces: each piece's size
/// goes to `riserva` before it is rendered, which gives back a string to
/// render a piece of short lines into, and the piece to `consegna`; a
/// long line is rendered, without its line feed, by `rendiLunga`. A
/// piece's lines are measured and then rendered while their entries and lists
/// are still at hand, those of the words a few places on asked for early.
template <typename Riserva, typename Consegna, typename RendiLunga>
void rendiRighe(std::span<const Chiave> voci, std::vector<std::size_t> &misure, Riserva riserva,
                Consegna consegna, RendiLunga rendiLunga) {
  constexpr std::size_t avanti = 8;
  const auto misura = [&](std::size_t k) {
    if (k + avanti < voci.size())
      __builtin_prefetch(voci[k + avanti]);
    if (k + avanti / 2 < voci.size())
      __builtin_prefetch(voci[k + avanti / 2]->lista().data());
    return misuraRiga(*voci[k]);
  };
  for (std::size_t i = 0; i < voci.size();) {
    Pezzo pezzo;
    const std::size_t prima = misura(i);
    if (prima >= rigaLunga) {
      static_cast<void>(riserva(prima));
      pezzo.bytes = prima;
      pezzo.lunga = true;
      pezzo.testo.reserve(prima); // and so with room for the line feed
      pezzo.testo.resize(prima - 1);
      rendiLunga(pezzo.testo.data(), pezzo.testo.data() + pezzo.testo.size(), *voci[i]);
      ++i;
      consegna(std::move(pezzo));
      continue;
    }
    misure.assign(1, prima);
    pezzo.bytes = prima;
    for (std::size_t k = i + 1; k < voci.size(); ++k) {
      const std::size_t bytes = misura(k);
      if (bytes >= rigaLunga || pezzo.bytes + bytes > rigaLunga)
        break;
      misure.push_back(bytes);
      pezzo.bytes += bytes;
    }
    pezzo.testo = riserva(pezzo.bytes);
    pezzo.testo.resize(pezzo.bytes);
    char *out = pezzo.testo.data();
    for (const std::size_t fine = i + misure.size(); i < fine; ++i) {
      out = scriviRiga(out, pezzo.testo.data() + pezzo.bytes, *voci[i]);
      *out++ = '\n';
    }
    consegna(std::move(pezzo));
  }
}

/// The report on the team: the sorted parts cut into ranges of words by
/// splitters sampled from them; workers take the ranges in order, merge
/// each range's words from all parts and render its lines, and the calling
/// thread writes them, range after range. The lines rendered and not yet
/// written stay under `inVoloTesta` bytes for the range being written and
/// `inVoloAltri` for the ranges after it, except that the range being
/// written may always render its next piece once its pieces before are
/// out: so the writer never waits on a range that waits for it, the ranges
/// ahead never take the room that the one being written needs, and one
/// long line beyond the bounds is the most there can be.
class Stampa {
public:
  static constexpr std::size_t inVoloTesta = std::size_t{1} << 20;
  static constexpr std::size_t inVoloAltri = std::size_t{3} << 20;

  Stampa(std::span<const std::span<Chiave>> elenchi, std::size_t lavoratori) {
    std::size_t voci = 0;
    for (const std::span<Chiave> elenco : elenchi)
      voci += elenco.size();
    if (voci == 0)
      return;
    const std::size_t intervalli = std::clamp<std::size_t>(voci / 4096, 1, 16 * lavoratori);
    // Splitters from evenly spaced samples of every part: ranges come out
    // about even, each part being a random share of the words.
    std::vector<Chiave> campioni;
    for (const std::span<Chiave> elenco : elenchi)
      for (std::size_t k = 1; k < 4 * intervalli; ++k)
        if (const std::size_t i = k * elenco.size() / (4 * intervalli); i < elenco.size())
          campioni.push_back(elenco[i]);
    std::sort(campioni.begin(), campioni.end(), precede);
    intervalli_.resize(intervalli);
    sveglie_ = std::make_unique<std::condition_variable[]>(intervalli);
    std::vector<std::size_t> inizi(elenchi.size(), 0);
    for (std::size_t r = 0; r < intervalli; ++r) {
      Intervallo &intervallo = intervalli_[r];
      for (std::size_t parte = 0; parte < elenchi.size(); ++parte) {
        const std::span<Chiave> elenco = elenchi[parte];
        std::size_t fine = elenco.size();
        if (r + 1 < intervalli && !campioni.empty()) {
          const Chiave divisore = campioni[(r + 1) * campioni.size() / intervalli];
          fine = static_cast<std::size_t>(
              std::lower_bound(elenco.begin() + static_cast<std::ptrdiff_t>(inizi[parte]),
                               elenco.end(), divisore, precede) -
              elenco.begin());
        }
        intervallo.parti.push_back(elenco.subspan(inizi[parte], fine - inizi[parte]));
        inizi[parte] = fine;
      }
    }
  }

  /// A worker's side: ranges, in order, until none is left.
  void rendi() {
    std::vector<Chiave> voci;
    std::vector<std::size_t> misure;
    std::vector<Tappa> tappe;
    std::vector<std::pair<std::uint64_t, Chiave>> copie;
    try {
      for (;;) {
        std::size_t r;
        {
          std::unique_lock<std::mutex> chiave(mutex_);
          if (prossimo_ == intervalli_.size()) {
            // No range is left to take: stretches of the others' long lines,
            // until every range is done.
            while (!fermo_ && finiti_ < intervalli_.size())
              if (!aiuta(chiave))
                aiutanti_.wait(chiave);
            return;
          }
          if (fermo_)
            return;
          r = prossimo_++;
        }
        Intervallo &intervallo = intervalli_[r];
        voci.clear();
        for (const std::span<const Chiave> parte : intervallo.parti)
          voci.insert(voci.end(), parte.begin(), parte.end());
        ordina(voci, copie);
        rendiRighe(
            voci, misure, [&](std::size_t bytes) { return riserva(r, bytes); },
            [&](Pezzo &&pezzo) {
              {
                const std::lock_guard<std::mutex> chiave(mutex_);
                intervallo.pronti.push_back(std::move(pezzo));
              }
              scrittore_.notify_one();
            },
            [&](char *out, char *fine, const Voce &voce) {
              rendiInTratti(r, out, fine, voce, tappe);
            });
        bool ultimo;
        {
          const std::lock_guard<std::mutex> chiave(mutex_);
          intervallo.finito = true;
          ultimo = ++finiti_ == intervalli_.size();
        }
        scrittore_.notify_one();
        if (ultimo)
          aiutanti_.notify_all();
      }
    } catch (const Interrotta &) {
    } catch (...) {
      ferma();
    }
  }

  /// The writing thread's side: every range's pieces, in order, to `scrivi`.
  template <typename Scrivi> void scriviTutto(Scrivi scrivi) {
    try {
      for (std::size_t r = 0; r < intervalli_.size(); ++r) {
        Intervallo &intervallo = intervalli_[r];
        for (;;) {
          std::unique_lock<std::mutex> chiave(mutex_);
          scrittore_.wait(
              chiave, [&] { return fermo_ || !intervallo.pronti.empty() || intervallo.finito; });
          if (fermo_)
            return;
          if (intervallo.pronti.empty())
            break;
          Pezzo pezzo = std::move(intervallo.pronti.front());
          intervallo.pronti.pop_front();
          chiave.unlock();
          const std::size_t bytes = pezzo.bytes;
          scrivi(pezzo);
          if (pezzo.lunga)
            pezzo = Pezzo();
          chiave.lock();
          // The strings of short lines go round again, rather than back to
          // the heap of the thread that made them, which would want its lock.
          if (!pezzo.lunga && scorte_.size() < 4 * (inVoloTesta + inVoloAltri) / rigaLunga)
            scorte_.push_back(std::move(pezzo.testo));
          inVolo_ -= bytes;
          intervallo.inVolo -= bytes;
          // Waking the renderers costs this thread more than writing a few
          // lines: only once the range being written has half its room
          // free, since the ranges after it wait for it to be done anyway.
          const bool sveglia = inAttesa_ > 0 && 2 * intervallo.inVolo <= inVoloTesta;
          chiave.unlock();
          if (sveglia)
            sveglie_[r].notify_one();
        }
        const std::lock_guard<std::mutex> chiave(mutex_);
        testa_ = r + 1;
        svegliaRenditori();
      }
    } catch (...) {
      ferma();
    }
  }

  /// Throws what stopped the work, if anything did.
  void esito() {
    if (errore_)
      std::rethrow_exception(errore_);
  }

private:
  struct Intervallo {
    std::vector<std::span<const Chiave>> parti; // its words in each part
    std::deque<Pezzo> pronti;                   // rendered, not yet taken by the writer
    std::size_t inVolo = 0;                     // its bytes rendered and not yet written
    bool finito = false;                        // all its pieces are in `pronti` or out
  };
  struct Interrotta {};

  // Waits for room for `bytes` of range `r`, rendering stretches of long
  // lines meanwhile; gives back a string that a piece written has left.
  std::string riserva(std::size_t r, std::size_t bytes) {
    std::unique_lock<std::mutex> chiave(mutex_);
    const auto cePosto = [&] {
      if (fermo_)
        return true;
      const std::size_t propri = intervalli_[r].inVolo;
      if (r == testa_)
        return propri == 0 || propri + bytes <= inVoloTesta;
      return inVolo_ - intervalli_[testa_].inVolo + bytes <= inVoloAltri;
    };
    ++inAttesa_;
    while (!cePosto())
      if (!aiuta(chiave))
        sveglie_[r].wait(chiave);
    --inAttesa_;
    if (fermo_)
      throw Interrotta{};
    inVolo_ += bytes;
    intervalli_[r].inVolo += bytes;
    if (bytes >= rigaLunga || scorte_.empty())
      return {};
    std::string scorta = std::move(scorte_.back());
    scorte_.pop_back();
    return scorta;
  }

  // A long line is rendered in stretches of this many numbers, by whichever
  // renderers are free, each into its own bytes of the line.
  static constexpr std::size_t numeriPerTratto = 32 * 1024;

  struct Tratto {
    const std::uint8_t *da;
    const std::uint8_t *a;
    std::uint64_t ultima; // the number before its first
    char *out;
    char *fine;
    std::size_t *mancanti;            // the line's stretches not yet rendered
    std::condition_variable *sveglia; // of the renderer that waits for them
  };

  // Renders the report line of `voce` into [out, fine), its list in
  // stretches that other renderers may take, and returns once all are done.
  void rendiInTratti(std::size_t r, char *out, char *fine, const Voce &voce,
                     std::vector<Tappa> &tappe) {
    std::memcpy(out, voce.byte(), voce.lunghezza());
    out += voce.lunghezza();
    *out++ = ':';
    *out++ = ' ';
    *out++ = '[';
    const std::span<const std::uint8_t> lista = voce.lista();
    tappeDi(lista, numeriPerTratto, tappe);
    std::size_t mancanti = tappe.size() - 1;
    {
      const std::lock_guard<std::mutex> chiave(mutex_);
      for (std::size_t k = 0; k + 1 < tappe.size(); ++k)
        tratti_.push_back({lista.data() + tappe[k].gap, lista.data() + tappe[k + 1].gap,
                           tappe[k].ultima, out + tappe[k].uscita, out + tappe[k + 1].uscita,
                           &mancanti, &sveglie_[r]});
      if (mancanti > 1)
        svegliaRenditori();
    }
    if (mancanti > 1)
      aiutanti_.notify_all();
    std::unique_lock<std::mutex> chiave(mutex_);
    while (mancanti > 0)
      if (!aiuta(chiave))
        sveglie_[r].wait(chiave);
    fine[-1] = ']';
  }

  // Renders the first stretch waiting, if any, with `chiave` let go
  // meanwhile; false when there is none.
  bool aiuta(std::unique_lock<std::mutex> &chiave) {
    if (tratti_.empty())
      return false;
    const Tratto tratto = tratti_.front();
    tratti_.pop_front();
    chiave.unlock();
    scriviNumeri(tratto.out, tratto.fine, tratto.da, tratto.a, tratto.ultima);
    chiave.lock();
    if (--*tratto.mancanti == 0)
      tratto.sveglia->notify_one();
    return true;
  }

  // Wakes the renderers of the ranges under way that may wait, each on its
  // own range's condition, so that the writer wakes only the one it means.
  // Under the lock.
  void svegliaRenditori() {
    for (std::size_t k = testa_; k < prossimo_; ++k)
      sveglie_[k].notify_one();
  }

  void ferma() {
    {
      const std::lock_guard<std::mutex> chiave(mutex_);
      if (!errore_)
        errore_ = std::current_exception();
      fermo_ = true;
      svegliaRenditori();
    }
    scrittore_.notify_all();
    aiutanti_.notify_all();
  }

  std::vector<Intervallo> intervalli_;
  std::mutex mutex_;
  std::condition_variable scrittore_;
  std::unique_ptr<std::condition_variable[]> sveglie_; // one for each range's renderer
  std::condition_variable aiutanti_;                   // have no range left, and wait for stretches
  std::size_t prossimo_ = 0;                           // the next range to render
  std::size_t testa_ = 0;                              // the range being written
  std::size_t inVolo_ = 0;
  std::size_t inAttesa_ = 0;        // renderers waiting for room
  std::size_t finiti_ = 0;          // ranges all rendered
  std::deque<Tratto> tratti_;       // of long lines, for any renderer
  std::vector<std::string> scorte_; // strings of pieces written, for others
  bool fermo_ = false;
  std::exception_ptr errore_;
};

/// Sorts the index and hands its report lines, in order, to `scrivi`: on the
/// team, or without one on the calling thread, a piece at a time.
template <typename Hash, typename Scrivi>
void stampaIndice(IndiceDiviso<Hash> &indice, Squadra &squadra, Scrivi scrivi) {
  std::vector<std::span<Chiave>> elenchi(indice.parti());
  if (squadra.size() == 0) {
    elenchi[0] = indice.parte(0).lasciaVoci();
    std::vector<std::size_t> misure;
    std::string scorta;
    rendiRighe(
        elenchi[0], misure, [&](std::size_t) { return std::move(scorta); },
        [&](Pezzo &&pezzo) {
          scrivi(pezzo);
          if (!pezzo.lunga)
            scorta = std::move(pezzo.testo);
        },
        [](char *out, char *fine, const Voce &voce) { scriviRiga(out, fine, voce); });
    return;
  }
  squadra.avvia([&](std::size_t parte) { elenchi[parte] = indice.parte(parte).lasciaVoci(); });
  squadra.attendi();
  Stampa stampa(elenchi, squadra.size());
  squadra.avvia([&](std::size_t) { stampa.rendi(); });
  stampa.scriviTutto(scrivi);
  squadra.attendi();
  stampa.esito();
}

/// The second line of the answer to a look-up: "righe" and the word's line
/// list, empty when the word is not in the index.
RigaPronta rispostaPer(const Voce *voce) {
  const std::span<const std::uint8_t> lista =
      voce == nullptr ? std::span<const std::uint8_t>() : voce->lista();
  const std::size_t bytes = 6 + misuraLista(lista);
  RigaPronta riga;
  riga.testo.reserve(bytes + 1); // and the line feed that printLine adds
  riga.testo.resize(bytes);
  std::memcpy(riga.testo.data(), "righe ", 6);
  scriviLista(riga.testo.data() + 6, riga.testo.data() + bytes, lista);
  return riga;
}

/// The loop over the requests ends at the end of standard input, and also at a
/// failure to read it: such a failure comes back at every read (standard input
/// a directory, say), so the loop would never end. The pair under way is
/// dropped and the run goes on with the report, as after the end.
bool richiesteFinite(console::ReadStatus stato) {
  switch (stato) {
  case console::ReadStatus::ok:
  case console::ReadStatus::badInteger: // not a status of readTokens
    return false;
  case console::ReadStatus::endOfInput:
  case console::ReadStatus::readFailure:
    return true;
  }
  return true;
}

#ifdef INDICERIGHE_DEGENERATE_HASH
using ProgramHash = DegenerateHash;
ProgramHash programHash() { return {}; }
#else
using ProgramHash = KeyedHash;
ProgramHash programHash() { return {drawHashKeys()}; }
#endif

} // namespace

int main(int argc, char *argv[]) {
  if (argc != 2) {
    console::printLine("Fornire un nome di file");
    return 0;
  }
  const console::OwnedFile file = console::OwnedFile::openForReading(argv[1]);
  if (!file.isOpen()) {
    console::printLine("File non accessibile");
    return 0;
  }

  // Long report lines are strings that other threads make and this one frees:
  // they must come from the system and go back to it, whatever sizes the
  // heap has seen freed before.
  ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  Squadra squadra(lavoratoriVoluti(file.fd()));
  IndiceDiviso<ProgramHash> indice(programHash(), std::max<std::size_t>(squadra.size(), 1));
  indicizza(file.fd(), indice, squadra);
  std::string operazione;
  std::string parola;
  console::printLine("RICERCHE");
  while (!richiesteFinite(console::readTokens(operazione, parola))) {
    if (operazione != "?") {
      console::printLine("richiesta non valida:", operazione, parola);
      continue;
    }
    console::printLine("parola:", parola);
    console::printLine(rispostaPer(indice.cerca(parola)));
  }

  console::printLine("TESTO");
  stampaIndice(indice, squadra, scriviPezzo);
  return 0;
} // the file is closed here; the result of the close does not matter
