// indicerighe: indexes the words of a text file by the numbers of the lines
// they occur on, answers look-ups of single words read from standard input,
// and then prints the whole index in byte order of the words.
#include "console/console.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/mman.h>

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

/// A word to enter or look up, followed by `margine` readable bytes.
struct Parola {
  const char *dati;
  std::size_t n;
  std::uint64_t primi; // its first 8 bytes, zeros after a shorter word
  std::uint64_t h;
};

/// The hash of a word. The table takes a word's place from the high bits of
/// a product with it, which every input bit reaches through the
/// multiplications. Words of up to 16 bytes, nearly all, take no branch.
[[gnu::always_inline]] inline Parola prepara(const char *dati, std::size_t n) {
  const std::size_t nPrimi = std::min<std::size_t>(n, 8);
  const std::uint64_t inizio = primi(carica(dati), nPrimi);
  const std::uint64_t dopo = primi(carica(dati + 8), std::min<std::size_t>(n - nPrimi, 8));
  std::uint64_t h = (inizio ^ n * 0x9E3779B97F4A7C15u) * 0xBF58476D1CE4E5B9u;
  h = (h ^ dopo) * 0x94D049BB133111EBu;
  for (std::size_t i = 16; i < n; i += 8)
    h = (std::rotl(h, 29) ^ primi(carica(dati + i), n - i)) * 0x9E3779B97F4A7C15u;
  return {dati, n, inizio, h ^ h >> 29};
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
    const std::size_t tenuti = (bytes + pagina - 1) / pagina * pagina;
    if (tenuti >= bytes_)
      return;
    ::munmap(dati_ + tenuti, bytes_ - tenuti);
    bytes_ = tenuti;
    if (bytes_ == 0)
      dati_ = nullptr;
  }

  static constexpr std::size_t pagina = 4096;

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
  static constexpr std::size_t dimensioneBlocco = std::size_t{2} << 20;

  enum class Modo {
    /// Everything packed, one request after the other, so that a block can
    /// be walked from its start; the blocks are written whole.
    fitto,
    /// Every request on pages of its own, for requests of a page or more
    /// that are written from their start and may never be filled: their
    /// pages not reached take no memory.
    perPagine,
  };
  explicit Blocchi(Modo modo) : modo_(modo) {}

  /// `n` contiguous zeroed bytes, 8-aligned, with `margine` readable bytes
  /// after them.
  std::byte *prendi(std::size_t n) {
    if (n + margine > dimensioneBlocco) {
      grandi_.emplace_back(n + margine);
      return grandi_.back().dati();
    }
    std::size_t inizio = usati_;
    if (modo_ == Modo::perPagine)
      inizio = (inizio + Mappa::pagina - 1) / Mappa::pagina * Mappa::pagina;
    if (blocchi_.empty() || dimensioneBlocco - inizio < n + margine) {
      blocchi_.push_back({Mappa(dimensioneBlocco, modo_ == Modo::fitto), 0});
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

  static std::size_t dimensionePer(std::size_t n) { return sizeof(Voce) + (n + 7) / 8 * 8; }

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
      const std::size_t bytes = (1 + capienza(n)) * 8;
      posto = reinterpret_cast<std::int64_t *>(
          (bytes < Mappa::pagina ? pezzi : pezziGrandi).prendi(bytes));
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

/// The index: a hash map from a word to its line list.
///
/// A table cell holds the first 8 bytes of a word and the address of its
/// `Voce`, so a look-up reads only cells until one has the same first bytes,
/// and then only that word's `Voce`, which appending reads anyway.
class Indice {
public:
  Indice() : celle_(sizeof(Cella) * capienzaIniziale, true), capienza_(capienzaIniziale) {}

  /// A word waiting to be entered, with the number of its line.
  struct Attesa {
    Parola parola;
    std::int64_t numeroRiga;
    Voce *voce; // the entry that the cell seems to hold
  };

  /// Enters the words of `gruppo`, in order; each must be followed by
  /// `margine` readable bytes. Each word goes through four steps, each step
  /// some words behind the one before, so that what a step reads has been
  /// asked for while other words were handled: where its cell is; the entry
  /// that the cell seems to hold; where that entry's list goes on; the
  /// appending itself.
  void entra(std::span<Attesa> gruppo) {
    const std::size_t n = gruppo.size();
    Attesa *const attese = gruppo.data();
    // A step's index i - k * distanza wraps round, and so is not below n,
    // until the step has words to take.
    for (std::size_t i = 0; i < n + 3 * distanza; ++i) {
      if (i < n)
        __builtin_prefetch(celle() + posto(attese[i].parola.h));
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
        const Attesa &attesa = attese[i - 3 * distanza];
        // The entry found early may be another word with the same first
        // bytes, or none when the word came in since, a few words before.
        Voce *voce = attesa.voce;
        if (voce == nullptr || !uguale(*voce, attesa.parola))
          voce = trovaOAggiungi(attesa.parola);
        voce->aggiungi(attesa.numeroRiga, pezzi_, pezziGrandi_);
      }
    }
  }

  /// The entry of `parola`, or none; the look-up adds nothing.
  const Voce *cerca(std::string_view parola) const {
    std::string copia(parola);
    copia.append(margine, '\0');
    const Parola p = prepara(copia.data(), parola.size());
    for (std::size_t i = posto(p.h);; i = avanti(i)) {
      const Cella &cella = celle()[i];
      if (cella.voce == nullptr)
        return nullptr;
      if (cella.primi == p.primi && uguale(*cella.voce, p))
        return cella.voce;
    }
  }

  /// A word's entry with its first 8 bytes as `carica` gave them.
  using Chiave = std::pair<std::uint64_t, const Voce *>;

  /// Turns the table into the array of all the entries, in no order, in the
  /// table's own memory, and gives back the rest of that memory. The index
  /// can no longer be searched or added to.
  std::span<Chiave> lasciaVoci() {
    static_assert(sizeof(Chiave) == sizeof(Cella));
    auto *voci = reinterpret_cast<Chiave *>(celle());
    std::size_t n = 0;
    for (std::size_t i = 0; i < capienza_; ++i)
      if (const Cella cella = celle()[i]; cella.voce != nullptr)
        voci[n++] = {cella.primi, cella.voce};
    celle_.tieni(n * sizeof(Chiave));
    return {voci, n};
  }

private:
  static constexpr std::size_t capienzaIniziale = 1024;
  static constexpr std::size_t distanza = 16;

  struct Cella {
    std::uint64_t primi;
    Voce *voce; // none: the cell is free
  };
  std::size_t posto(std::uint64_t h) const {
    __extension__ using Doppio = unsigned __int128;
    return static_cast<std::size_t>((static_cast<Doppio>(h) * capienza_) >> 64);
  }
  std::size_t avanti(std::size_t i) const { return i + 1 == capienza_ ? 0 : i + 1; }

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
  // bytes, or none.
  Voce *candidato(const Parola &p) const {
    for (std::size_t i = posto(p.h);; i = avanti(i)) {
      const Cella &cella = celle()[i];
      if (cella.voce == nullptr || cella.primi == p.primi)
        return cella.voce;
    }
  }

  Voce *trovaOAggiungi(const Parola &p) {
    std::size_t i = posto(p.h);
    for (;; i = avanti(i)) {
      const Cella &cella = celle()[i];
      if (cella.voce == nullptr)
        break;
      if (cella.primi == p.primi && uguale(*cella.voce, p))
        return cella.voce;
    }
    if ((voci_ + 1) * 4 > capienza_ * 3) {
      ingrandisci();
      i = libera(p.h);
    }
    auto *voce = reinterpret_cast<Voce *>(parole_.prendi(Voce::dimensionePer(p.n)));
    voce->info = p.n;
    std::memcpy(voce + 1, p.dati, p.n);
    celle()[i] = {p.primi, voce};
    ++voci_;
    return voce;
  }

  std::size_t libera(std::uint64_t h) const {
    std::size_t i = posto(h);
    while (celle()[i].voce != nullptr)
      i = avanti(i);
    return i;
  }

  // The new table is made from the entries alone, walked in address order;
  // the old one goes first, as both at once would make the peak of the run.
  void ingrandisci() {
    celle_ = Mappa();
    capienza_ = capienza_ / 2 * 3;
    celle_ = Mappa(sizeof(Cella) * capienza_, true);
    for (std::size_t b = 0; b < parole_.numeroBlocchi(); ++b) {
      const std::span<const std::byte> blocco = parole_.blocco(b);
      for (std::size_t inizio = 0; inizio < blocco.size();) {
        auto *voce = const_cast<Voce *>(reinterpret_cast<const Voce *>(blocco.data() + inizio));
        const Parola p = prepara(voce->byte(), voce->lunghezza());
        celle()[libera(p.h)] = {p.primi, voce};
        inizio += Voce::dimensionePer(voce->lunghezza());
      }
    }
  }

  Cella *celle() const { return celle_.come<Cella>(); }

  Mappa celle_;
  std::size_t capienza_;
  std::size_t voci_ = 0;
  Blocchi parole_{Blocchi::Modo::fitto}; // the entries, with their words
  Blocchi pezzi_{Blocchi::Modo::fitto}; // pieces of line lists under a page
  Blocchi pezziGrandi_{Blocchi::Modo::perPagine}; // and the others
};

using Chiave = Indice::Chiave;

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
/// its hash.
struct Gruppo {
  static constexpr std::size_t parole = 8192;
  static constexpr std::size_t bytes = 256 * 1024;

  std::unique_ptr<char[]> righe =
      std::make_unique_for_overwrite<char[]>(bytes + console::maxScanBytes + margine);
  std::size_t usati = 0;
  std::vector<Indice::Attesa> attese;
  bool ultimo = false; // no line comes after these

  bool pieno() const { return attese.size() >= parole || usati >= bytes; }
};

/// The reading of the file: lines from the scanner into groups.
class Lettura {
public:
  explicit Lettura(int fd) : scanner_(fd, console::ScanMode::lines) {}

  /// Fills `gruppo` (emptied first) up to its size, or to the end of the
  /// scan, which it then marks as its last.
  void riempi(Gruppo &gruppo) {
    gruppo.usati = 0;
    gruppo.attese.clear();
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
        gruppo.attese.push_back({prepara(parola.data(), parola.size()), numeroRiga_, nullptr});
    }
    gruppo.ultimo = false;
  }

private:
  console::FileScanner scanner_;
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
/// without a second thread, the two take turns.
void indicizza(int fd, Indice &indice) {
  Lettura lettura(fd);
  constexpr std::size_t inGiro = 4;
  std::array<Gruppo, inGiro> gruppi;
  Coda pieni;
  Coda vuoti;
  for (Gruppo &gruppo : gruppi)
    vuoti.metti(&gruppo);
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
    for (Gruppo &gruppo = gruppi[0];;) {
      lettura.riempi(gruppo);
      indice.entra(gruppo.attese);
      if (gruppo.ultimo)
        return;
    }
  }
  for (bool fine = false; !fine;) {
    Gruppo *const gruppo = pieni.prendi();
    indice.entra(gruppo->attese);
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

  Indice indice;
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
} // the file is closed here; the result of the close does not matter
