// indicerighe: indexes the words of a text file by the numbers of the lines
// they occur on, answers look-ups of single words read from standard input,
// and then prints the whole index in byte order of the words.
#include "console/console.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>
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
#include <sys/auxv.h>   // getauxval(AT_RANDOM), when getrandom cannot serve
#include <sys/mman.h>   // mmap, munmap
#include <sys/random.h> // getrandom
#include <unistd.h>     // sysconf, getpid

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

[[gnu::always_inline]] inline void sipRound(std::uint64_t &v0, std::uint64_t &v1,
                                            std::uint64_t &v2, std::uint64_t &v3) {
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
  static_assert(INDICERIGHE_PAGE_SIZE > 0 && (INDICERIGHE_PAGE_SIZE & (INDICERIGHE_PAGE_SIZE - 1)) == 0);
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

/// Storage in large blocks that never move: what is stored keeps its
/// address, and growing never holds an old and a new copy at once. Nothing
/// is given back before the end.
class Blocchi {
public:
  /// The smallest a block is; larger where the system's pages are.
  static constexpr std::size_t bloccoMinimo = std::size_t{2} << 20;

  enum class Modo {
    /// Everything packed, one request after the other, so that a block can
    /// be walked from its start; the blocks are written whole.
    fitto,
    /// Every request on pages of its own, for requests of a page or more
    /// that are written from their start and may never be filled: their
    /// pages not reached take no memory.
    perPagine,
  };
  explicit Blocchi(Modo modo) : dimensioneBlocco_(aPagine(bloccoMinimo)), modo_(modo) {}

  /// `n` contiguous zeroed bytes, 8-aligned, with `margine` readable bytes
  /// after them. A request larger than a block has a mapping of its own, and
  /// is not among the blocks walked from their start.
  std::byte *prendi(std::size_t n) {
    if (n > dimensioneBlocco_ - margine) {
      if (n > SIZE_MAX - margine)
        throw std::bad_alloc();
      grandi_.emplace_back(n + margine);
      return grandi_.back().dati();
    }
    std::size_t inizio = usati_;
    if (modo_ == Modo::perPagine)
      inizio = aPagine(inizio);
    if (blocchi_.empty() || dimensioneBlocco_ - inizio < n + margine) {
      blocchi_.push_back({Mappa(dimensioneBlocco_, modo_ == Modo::fitto), 0});
      inizio = 0;
    }
    usati_ = inizio + n;
    blocchi_.back().usati = usati_;
    return blocchi_.back().mappa.dati() + inizio;
  }

  /// The blocks, each as far as it is used (in `fitto` mode, what was asked
  /// for, one request after the other).
  std::size_t numeroBlocchi() const { return blocchi_.size(); }
  std::span<const std::byte> blocco(std::size_t i) const {
    return {blocchi_[i].mappa.dati(), blocchi_[i].usati};
  }

private:
  struct Blocco {
    Mappa mappa;
    std::size_t usati;
  };
  std::vector<Blocco> blocchi_;
  std::vector<Mappa> grandi_;
  std::size_t usati_ = 0; // of the last block
  std::size_t dimensioneBlocco_;
  Modo modo_;
};

/// A word of the index with its line list: the tail of the list, the count
/// of its numbers and the word's length, then the word's bytes and zeros up
/// to a multiple of 8.
///
/// The list grows in pieces that never move, so that no number is ever
/// copied. The first number is kept in `coda` itself; the first piece holds
/// the first 4 numbers; each later piece begins with the address where the
/// piece before it ends. With more than one number, `coda` is the address
/// after the last one. Up to `grande` numbers, a piece starts after each
/// count of the form 2^k or 3 * 2^k and takes the list to the next one, so
/// that no more than a small step is ever left unused; past it, each piece
/// makes the list 8 times as long: those pieces have pages of their own, and
/// the pages not reached yet take no memory, while fewer pieces are quicker
/// to walk.
struct Voce {
  std::uint64_t coda;
  std::uint64_t info; // count of numbers << 16 | length of the word

  static constexpr std::uint64_t primoPezzo = 4;
  static constexpr std::uint64_t grande = 512;

  std::size_t lunghezza() const { return info & 0xFFFF; }
  std::uint64_t occorrenze() const { return info >> 16; }
  const char *byte() const { return reinterpret_cast<const char *>(this + 1); }
  std::string_view parola() const { return {byte(), lunghezza()}; }

  static constexpr std::size_t dimensionePer(std::size_t n) {
    return sizeof(Voce) + (n + 7) / 8 * 8;
  }

  /// Appends `numeroRiga`, taking a new piece from `pezzi` (under a page) or
  /// `pezziGrandi` when the last one is full.
  void aggiungi(std::int64_t numeroRiga, Blocchi &pezzi, Blocchi &pezziGrandi) {
    const std::uint64_t n = occorrenze();
    info += std::uint64_t{1} << 16;
    if (n == 0) {
      coda = static_cast<std::uint64_t>(numeroRiga);
      return;
    }
    std::int64_t *posto;
    if (n == 1) {
      posto = reinterpret_cast<std::int64_t *>(pezzi.prendi(primoPezzo * 8));
      *posto++ = static_cast<std::int64_t>(coda);
    } else if (n >= primoPezzo && iniziaPezzo(n)) {
      // Past 2^61 numbers, or a 32-bit address space, the piece cannot be.
      const std::uint64_t numeri = 1 + capienza(n);
      if (numeri > SIZE_MAX / 8)
        throw std::bad_alloc();
      const std::size_t bytes = static_cast<std::size_t>(numeri) * 8;
      posto = reinterpret_cast<std::int64_t *>(
          (bytes < pageSize() ? pezzi : pezziGrandi).prendi(bytes));
      *posto++ = static_cast<std::int64_t>(coda);
    } else {
      posto = reinterpret_cast<std::int64_t *>(static_cast<std::uintptr_t>(coda));
    }
    *posto++ = numeroRiga;
    coda = reinterpret_cast<std::uintptr_t>(posto);
  }

  /// A walk over the pieces of the line list, from the last to the first;
  /// several walks can go on side by side, so that the reads that each step
  /// waits for overlap.
  class Cammino {
  public:
    Cammino() = default;
    explicit Cammino(const Voce &voce) : conteggio_(voce.occorrenze()) {
      fine_ = conteggio_ == 1 ? reinterpret_cast<const std::int64_t *>(&voce.coda) + 1
                              : reinterpret_cast<const std::int64_t *>(
                                    static_cast<std::uintptr_t>(voce.coda));
    }
    /// Adds the next piece to `pezzi`; false once there is none left.
    bool passo(std::vector<std::span<const std::int64_t>> &pezzi) {
      if (conteggio_ == 0)
        return false;
      const std::uint64_t inizio = inizioDelPezzoDi(conteggio_ - 1);
      const std::size_t quanti = conteggio_ - inizio;
      pezzi.emplace_back(fine_ - quanti, quanti);
      if (inizio > 0) {
        std::uint64_t prima;
        std::memcpy(&prima, fine_ - quanti - 1, 8);
        fine_ = reinterpret_cast<const std::int64_t *>(static_cast<std::uintptr_t>(prima));
        __builtin_prefetch(fine_ - 1);
      }
      conteggio_ = inizio;
      return true;
    }

  private:
    const std::int64_t *fine_ = nullptr; // of the piece that the next step adds
    std::uint64_t conteggio_ = 0;         // numbers up to the end of that piece
  };

  /// The pieces of the line list, in order, into `pezzi`.
  void righe(std::vector<std::span<const std::int64_t>> &pezzi) const {
    pezzi.clear();
    for (Cammino cammino(*this); cammino.passo(pezzi);) {
    }
    std::reverse(pezzi.begin(), pezzi.end());
  }

private:
  // Whether a piece starts after `conteggio` numbers (at least primoPezzo).
  static bool iniziaPezzo(std::uint64_t conteggio) {
    const int zeri = std::countr_zero(conteggio);
    const std::uint64_t dispari = conteggio >> zeri;
    if (conteggio < grande)
      return dispari == 1 || dispari == 3;
    return dispari == 1 && (zeri - std::countr_zero(grande)) % 3 == 0;
  }
  // How many numbers the piece that starts after `conteggio` holds.
  static std::uint64_t capienza(std::uint64_t conteggio) {
    if (conteggio >= grande)
      return 7 * conteggio;
    const int zeri = std::countr_zero(conteggio);
    return conteggio >> zeri == 1 ? std::uint64_t{1} << zeri >> 1 : std::uint64_t{1} << zeri;
  }
  // The count after which the piece holding the number at `indice` starts.
  static std::uint64_t inizioDelPezzoDi(std::uint64_t indice) {
    if (indice < primoPezzo)
      return 0;
    const int alto = std::bit_width(indice) - 1;
    if (indice >= grande) {
      const int base = std::countr_zero(grande);
      return std::uint64_t{1} << (base + (alto - base) / 3 * 3);
    }
    const std::uint64_t potenza = std::uint64_t{1} << alto;
    const std::uint64_t tre = potenza + potenza / 2;
    return indice >= tre ? tre : potenza;
  }
};
static_assert(sizeof(Voce) == 16);
// Every entry lies in the blocks that a rebuild of the table walks, none in a
// mapping of its own.
static_assert(Voce::dimensionePer(console::maxScanBytes - 1) + margine <= Blocchi::bloccoMinimo);

/// A word's entry with its first 8 bytes as `carica` gave them.
using Chiave = std::pair<std::uint64_t, const Voce *>;

/// A word waiting to be entered, with the number of its line.
struct Attesa {
  Parola parola;
  std::int64_t numeroRiga;
  Voce *voce; // the entry that the cell seems to hold
};

/// The index: a hash map from a word to its line list, by open addressing
/// with linear probing.
///
/// A table cell holds the first 8 bytes of a word and the address of its
/// `Voce`, so a look-up reads only cells until one has the same first bytes,
/// and then only that word's `Voce`, which appending reads anyway.
///
/// The worst case does not rest on the hash. Whoever writes the file may
/// know the hash, or guess a key drawn from poor randomness, and choose
/// words that crowd together in the table. Two bounds hold whatever the hash
/// does: no run of probes passes `maxProbe` cells, and the probes made since
/// the table was last made stay under `probesPerLookUp` per look-up, plus
/// `16 * maxProbe`. When either would be passed, the table is made again
/// under the next key, and once the keys are used up the words move to an
/// ordered tree for the rest of the run. So with n distinct words and N
/// look-ups (each word of the file is one, and so is each request), a look-up
/// costs O(maxProbe) cells and O(probesPerLookUp) amortised while the table
/// lasts; each making of the table costs O(n * maxProbe), and there are at
/// most numeroChiavi - 1 of them besides the growths, whose sizes make a
/// geometric sum; after the move, a look-up costs O(log n) comparisons of
/// words. In all, O(N log n) comparisons and O(N + n * maxProbe) probes at
/// worst, never N * n. Words, requests and the report are the same whatever
/// route is taken; only the time changes.
template <typename Hash> class Indice {
public:
  static constexpr std::size_t maxProbeUsuale = 512;
  static constexpr std::uint64_t probesPerLookUp = 16;

  /// `maxProbe` is smaller only in tests, to take the other routes sooner.
  explicit Indice(Hash hash, std::size_t maxProbe = maxProbeUsuale)
      : hash_(std::move(hash)), maxProbe_(maxProbe),
        celle_(sizeof(Cella) * capienzaIniziale, true), capienza_(capienzaIniziale) {}

  /// Which key words are hashed with now. The reading thread asks for it
  /// before each group, which remembers it: a group hashed under an older
  /// key is hashed again when it is entered.
  std::size_t generazione() const { return generazione_.load(std::memory_order_acquire); }

  /// The word of the `n` bytes at `dati`, hashed under the key of
  /// `generazione`; for any thread, since the keys never change.
  Parola parola(const char *dati, std::size_t n, std::size_t generazione) const {
    return preparaParola(dati, n, hash_(dati, n, generazione));
  }

  /// Enters the words of `gruppo`, hashed under `generazione`, in order;
  /// each must be followed by `margine` readable bytes. Each word goes
  /// through four steps, each step some words behind the one before, so that
  /// what a step reads has been asked for while other words were handled:
  /// where its cell is; the entry that the cell seems to hold; where that
  /// entry's list goes on; the appending itself.
  void entra(std::span<Attesa> gruppo, std::size_t generazione) {
    if (nellAlbero_) {
      for (const Attesa &attesa : gruppo)
        nellAlbero(attesa.parola)->aggiungi(attesa.numeroRiga, pezzi_, pezziGrandi_);
      return;
    }
    const std::size_t attuale = generazione_.load(std::memory_order_relaxed);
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
        if (voce != nullptr && voce->occorrenze() > 1)
          __builtin_prefetch(
              reinterpret_cast<const void *>(static_cast<std::uintptr_t>(voce->coda)), 1);
      }
      if (i - 3 * distanza < n) {
        const std::size_t j = i - 3 * distanza;
        const Attesa &attesa = attese[j];
        ++lookUps_;
        // The entry found early may be another word with the same first
        // bytes, or none when the word came in since, a few words before.
        // A table made larger meanwhile leaves the entries where they are,
        // but under a new key, or in the tree, the words after this one must
        // be looked up again.
        Voce *voce = attesa.voce;
        if (voce == nullptr || !uguale(*voce, attesa.parola)) {
          voce = trovaOAggiungi(attesa.parola);
          if (nellAlbero_ || generazione_.load(std::memory_order_relaxed) != attuale) {
            voce->aggiungi(attesa.numeroRiga, pezzi_, pezziGrandi_);
            entra(gruppo.subspan(j + 1), attuale);
            return;
          }
        }
        voce->aggiungi(attesa.numeroRiga, pezzi_, pezziGrandi_);
      }
    }
    if (probes_ > budget())
      rifaiConNuovaChiave();
  }

  /// The entry of `parola`, or none. The look-up adds nothing, though it may
  /// make the table again, as entering does.
  const Voce *cerca(std::string_view parola) {
    std::string copia(parola);
    copia.append(margine, '\0');
    for (;;) {
      if (nellAlbero_) {
        const auto trovata = albero_.find(parola);
        return trovata == albero_.end() ? nullptr : trovata->second;
      }
      const Parola p =
          this->parola(copia.data(), parola.size(), generazione_.load(std::memory_order_relaxed));
      ++lookUps_;
      std::size_t passi = 0;
      const Voce *trovata = nullptr;
      for (std::size_t i = slotFor(p.h); passi <= maxProbe_; i = nextSlot(i), ++passi) {
        const Cella &cella = celle()[i];
        if (cella.voce == nullptr)
          break;
        if (cella.primi == p.primi && uguale(*cella.voce, p)) {
          trovata = cella.voce;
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

  /// Turns the index into the array of all the entries, in no order, in
  /// memory that the table held, and gives back the rest of that memory.
  /// The index can no longer be searched or added to.
  std::span<Chiave> lasciaVoci() {
    static_assert(sizeof(Chiave) == sizeof(Cella));
    if (nellAlbero_) {
      celle_ = Mappa(sizeof(Chiave) * albero_.size());
      auto *voci = celle_.come<Chiave>();
      std::size_t n = 0;
      for (const auto &[parola, voce] : albero_)
        voci[n++] = {primi(carica(voce->byte()), voce->lunghezza()), voce};
      albero_.clear();
      return {voci, n};
    }
    auto *voci = reinterpret_cast<Chiave *>(celle());
    std::size_t n = 0;
    for (std::size_t i = 0; i < capienza_; ++i)
      if (const Cella cella = celle()[i]; cella.voce != nullptr)
        voci[n++] = {cella.primi, cella.voce};
    celle_.tieni(n * sizeof(Chiave));
    return {voci, n};
  }

  /// Whether the words have moved to the tree; for tests.
  bool nellAlbero() const { return nellAlbero_; }

private:
  static constexpr std::size_t capienzaIniziale = 1024;
  static constexpr std::size_t distanza = 16;

  struct Cella {
    std::uint64_t primi;
    Voce *voce; // none: the cell is free
  };
  std::size_t slotFor(std::uint64_t h) const {
    return static_cast<std::size_t>(mulHigh(h, capienza_));
  }
  std::size_t nextSlot(std::size_t i) const { return i + 1 == capienza_ ? 0 : i + 1; }
  std::uint64_t budget() const { return probesPerLookUp * lookUps_ + 16 * maxProbe_; }

  // Whether `voce` holds `p`, whose first 8 bytes are known to be its own.
  static bool uguale(const Voce &voce, const Parola &p) {
    if (voce.lunghezza() != p.n)
      return false;
    for (std::size_t i = 8; i < p.n; i += 8)
      if (primi(carica(voce.byte() + i) ^ carica(p.dati + i), p.n - i) != 0)
        return false;
    return true;
  }

  // The first entry on the way of `p` whose word has the same first 8
  // bytes, or none; none too when the way is longer than the bound, which
  // the full look-up that follows then meets.
  Voce *candidato(const Parola &p) {
    std::size_t i = slotFor(p.h);
    for (std::size_t passi = 0; passi <= maxProbe_; ++passi, i = nextSlot(i)) {
      const Cella &cella = celle()[i];
      if (cella.voce == nullptr || cella.primi == p.primi) {
        probes_ += passi;
        return cella.voce;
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
      for (; celle()[i].voce != nullptr && passi <= maxProbe_; i = nextSlot(i), ++passi) {
        const Cella &cella = celle()[i];
        if (cella.primi == p.primi && uguale(*cella.voce, p)) {
          probes_ += passi;
          return cella.voce;
        }
      }
      probes_ += passi;
      if (passi > maxProbe_)
        rifaiConNuovaChiave();
      else if ((voci_ + 1) * 4 > capienza_ * 3)
        cresci();
      else {
        Voce *const voce = nuovaVoce(p);
        celle()[i] = {p.primi, voce};
        return voce;
      }
      p.h = hash_(p.dati, p.n, generazione_.load(std::memory_order_relaxed));
    }
  }

  Voce *nuovaVoce(const Parola &p) {
    auto *voce = reinterpret_cast<Voce *>(parole_.prendi(Voce::dimensionePer(p.n)));
    voce->info = p.n;
    std::memcpy(voce + 1, p.dati, p.n);
    ++voci_;
    return voce;
  }

  Voce *nellAlbero(const Parola &p) {
    const std::string_view parola(p.dati, p.n);
    const auto dove = albero_.lower_bound(parola);
    if (dove != albero_.end() && dove->first == parola)
      return dove->second;
    Voce *const voce = nuovaVoce(p);
    albero_.emplace_hint(dove, voce->parola(), voce);
    return voce;
  }

  void cresci() {
    if (capienza_ / 2 > SIZE_MAX / sizeof(Cella) / 3)
      throw std::bad_alloc();
    if (!rifai(capienza_ / 2 * 3))
      rifaiConNuovaChiave();
  }

  // The words crowd together under this key: the table is made again under
  // the next one, and after the last, the words go to the tree.
  void rifaiConNuovaChiave() {
    for (std::size_t g = generazione_.load(std::memory_order_relaxed) + 1; g < numeroChiavi; ++g) {
      generazione_.store(g, std::memory_order_release);
      if (rifai(capienza_))
        return;
    }
    celle_ = Mappa();
    capienza_ = 0;
    nellAlbero_ = true;
    perOgniVoce([this](Voce *voce) { albero_.emplace(voce->parola(), voce); });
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
    const std::size_t g = generazione_.load(std::memory_order_relaxed);
    // Each entry's cell is asked for `distanza` entries before it is
    // written, so that the waits for the cells overlap.
    struct Posto {
      Voce *voce;
      std::uint64_t primi;
      std::size_t cella;
    };
    std::array<Posto, distanza> inAttesa;
    std::size_t visti = 0;
    bool fatta = true;
    const auto metti = [&](const Posto &posto) {
      std::size_t i = posto.cella;
      for (std::size_t passi = 0; celle()[i].voce != nullptr; i = nextSlot(i))
        if (++passi > maxProbe_) {
          fatta = false;
          return;
        }
      celle()[i] = {posto.primi, posto.voce};
    };
    perOgniVoce([&](Voce *voce) {
      if (!fatta)
        return;
      const Parola p = parola(voce->byte(), voce->lunghezza(), g);
      Posto &posto = inAttesa[visti++ % distanza];
      if (visti > distanza)
        metti(posto);
      posto = {voce, p.primi, slotFor(p.h)};
      __builtin_prefetch(celle() + posto.cella, 1);
    });
    for (std::size_t k = visti > distanza ? visti - distanza : 0; fatta && k < visti; ++k)
      metti(inAttesa[k % distanza]);
    return fatta;
  }

  template <typename Fare> void perOgniVoce(Fare fare) {
    for (std::size_t b = 0; b < parole_.numeroBlocchi(); ++b) {
      const std::span<const std::byte> blocco = parole_.blocco(b);
      for (std::size_t inizio = 0; inizio < blocco.size();) {
        auto *voce = const_cast<Voce *>(reinterpret_cast<const Voce *>(blocco.data() + inizio));
        fare(voce);
        inizio += Voce::dimensionePer(voce->lunghezza());
      }
    }
  }

  Cella *celle() const { return celle_.come<Cella>(); }

  Hash hash_;
  std::size_t maxProbe_;
  std::atomic<std::size_t> generazione_{0};
  std::uint64_t probes_ = 0;  // since the table was last made
  std::uint64_t lookUps_ = 0; // likewise
  Mappa celle_;
  std::size_t capienza_;
  std::size_t voci_ = 0;
  bool nellAlbero_ = false;
  std::map<std::string_view, Voce *> albero_; // the words once in the tree
  Blocchi parole_{Blocchi::Modo::fitto};       // the entries, with their words
  Blocchi pezzi_{Blocchi::Modo::fitto};        // pieces of line lists under a page
  Blocchi pezziGrandi_{Blocchi::Modo::perPagine}; // and the others
};

/// Sorts the words in ascending byte order, bytes compared as unsigned
/// values, a word that is a prefix of another first: by their first 8 bytes
/// made into a number that orders like them, which settles most pairs
/// without reading the words, then whole.
void ordina(std::span<Chiave> elenco) {
  for (Chiave &chiave : elenco)
    if constexpr (std::endian::native == std::endian::little)
      chiave.first = __builtin_bswap64(chiave.first);
  std::sort(elenco.begin(), elenco.end(), [](const Chiave &a, const Chiave &b) {
    if (a.first != b.first)
      return a.first < b.first;
    return a.second->parola() < b.second->parola();
  });
}

using Pezzi = std::span<const std::span<const std::int64_t>>;

/// One line per word, in the order of `elenco`, a group of words at a time:
/// the pieces of their lists are found by walks side by side, and their
/// starts asked for before the lines are made, while the entries of the next
/// group are asked for.
void stampaIndice(std::span<const Chiave> elenco) {
  constexpr std::size_t gruppo = 16;
  std::array<std::vector<std::span<const std::int64_t>>, gruppo> pezzi;
  std::array<Voce::Cammino, gruppo> cammini;
  for (std::size_t k = 0; k < elenco.size(); k += gruppo) {
    const std::size_t quanti = std::min(gruppo, elenco.size() - k);
    for (std::size_t j = k + gruppo; j < std::min(k + 2 * gruppo, elenco.size()); ++j)
      __builtin_prefetch(elenco[j].second);
    for (std::size_t j = 0; j < quanti; ++j) {
      pezzi[j].clear();
      cammini[j] = Voce::Cammino(*elenco[k + j].second);
    }
    for (bool ancora = true; ancora;) {
      ancora = false;
      for (std::size_t j = 0; j < quanti; ++j)
        ancora |= cammini[j].passo(pezzi[j]);
    }
    for (std::size_t j = 0; j < quanti; ++j)
      for (const std::span<const std::int64_t> pezzo : pezzi[j])
        __builtin_prefetch(pezzo.data());
    for (std::size_t j = 0; j < quanti; ++j) {
      std::reverse(pezzi[j].begin(), pezzi[j].end());
      console::printText("%s: %v\n", elenco[k + j].second->parola(), Pezzi(pezzi[j]));
    }
  }
}

/// Lines of the file with their words, ready to be entered: copied one
/// after the other, each with `margine` bytes after it, and each word with
/// its hash under the key of `generazione`.
struct Gruppo {
  static constexpr std::size_t parole = 8192;
  static constexpr std::size_t bytes = 256 * 1024;

  std::unique_ptr<char[]> righe =
      std::make_unique_for_overwrite<char[]>(bytes + console::maxScanBytes + margine);
  std::size_t usati = 0;
  std::vector<Attesa> attese;
  std::size_t generazione = 0;
  bool ultimo = false; // no line comes after these

  bool pieno() const { return attese.size() >= parole || usati >= bytes; }
};

/// The reading of the file: lines from the scanner into groups, their words
/// hashed for `indice`.
template <typename Hash> class Lettura {
public:
  Lettura(int fd, const Indice<Hash> &indice)
      : scanner_(fd, console::ScanMode::lines), indice_(indice) {}

  /// Fills `gruppo` (emptied first) up to its size, or to the end of the
  /// scan, which it then marks as its last.
  void riempi(Gruppo &gruppo) {
    gruppo.usati = 0;
    gruppo.attese.clear();
    gruppo.generazione = indice_.generazione();
    std::string_view letta;
    while (!gruppo.pieno()) {
      if (!scanner_.nextPiece(letta)) {
        gruppo.ultimo = true;
        return;
      }
      ++numeroRiga_;
      char *const copia = gruppo.righe.get() + gruppo.usati;
      std::memcpy(copia, letta.data(), letta.size());
      std::memset(copia + letta.size(), 0, margine);
      gruppo.usati += letta.size() + margine;
      console::splitFields(std::string_view(copia, letta.size()), parole_);
      for (const std::string_view parola : parole_)
        gruppo.attese.push_back(
            {indice_.parola(parola.data(), parola.size(), gruppo.generazione), numeroRiga_, nullptr});
    }
    gruppo.ultimo = false;
  }

private:
  console::FileScanner scanner_;
  const Indice<Hash> &indice_;
  std::vector<std::string_view> parole_;
  std::int64_t numeroRiga_ = 0;
};

/// Groups handed from one thread to the other, in order.
class Coda {
public:
  void metti(Gruppo *gruppo) {
    {
      const std::lock_guard<std::mutex> chiave(mutex_);
      gruppi_.push_back(gruppo);
    }
    pronto_.notify_one();
  }
  Gruppo *prendi() {
    std::unique_lock<std::mutex> chiave(mutex_);
    pronto_.wait(chiave, [this] { return !gruppi_.empty(); });
    Gruppo *const gruppo = gruppi_.front();
    gruppi_.pop_front();
    return gruppo;
  }

private:
  std::mutex mutex_;
  std::condition_variable pronto_;
  std::deque<Gruppo *> gruppi_;
};

/// Indexes the file: one thread reads and splits its lines while another
/// enters the words read before, with a few groups going round between them;
/// with one thread to work on, or without a second, the two take turns.
template <typename Hash> void indicizza(int fd, Indice<Hash> &indice, std::size_t lavoratori = 2) {
  Lettura<Hash> lettura(fd, indice);
  constexpr std::size_t inGiro = 4;
  std::array<Gruppo, inGiro> gruppi;
  Coda pieni;
  Coda vuoti;
  for (Gruppo &gruppo : gruppi)
    vuoti.metti(&gruppo);
  const auto aTurni = [&] {
    for (Gruppo &gruppo = gruppi[0];;) {
      lettura.riempi(gruppo);
      indice.entra(gruppo.attese, gruppo.generazione);
      if (gruppo.ultimo)
        return;
    }
  };
  if (lavoratori < 2) {
    aTurni();
    return;
  }
  std::thread lettore;
  try {
    lettore = std::thread([&] {
      for (bool fine = false; !fine;) {
        Gruppo *const gruppo = vuoti.prendi();
        lettura.riempi(*gruppo);
        fine = gruppo->ultimo;
        pieni.metti(gruppo);
      }
    });
  } catch (const std::system_error &) {
    aTurni();
    return;
  }
  for (bool fine = false; !fine;) {
    Gruppo *const gruppo = pieni.prendi();
    indice.entra(gruppo->attese, gruppo->generazione);
    fine = gruppo->ultimo;
    vuoti.metti(gruppo);
  }
  lettore.join();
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

  Indice<ProgramHash> indice(programHash());
  indicizza(file.fd(), indice);

  std::string operazione;
  std::string parola;
  console::printLine("RICERCHE");
  std::vector<std::span<const std::int64_t>> pezzi;
  while (!richiesteFinite(console::readTokens(operazione, parola))) {
    if (operazione != "?") {
      console::printLine("richiesta non valida:", operazione, parola);
      continue;
    }
    console::printLine("parola:", parola);
    pezzi.clear();
    if (const Voce *voce = indice.cerca(parola))
      voce->righe(pezzi);
    console::printLine("righe", Pezzi(pezzi));
  }

  const std::span<Chiave> elenco = indice.lasciaVoci();
  ordina(elenco);
  console::printLine("TESTO");
  stampaIndice(elenco);
  return 0;
} // the file is closed here; the result of the close does not matter
