// indicerighe: indexes the words of a text file by the numbers of the lines
// they occur on, answers look-ups of single words read from standard input,
// and then prints the whole index in byte order of the words.
#include "console/console.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

static std::uint64_t carica(const char *p, std::size_t n) {
  std::uint64_t valore = 0;
  std::memcpy(&valore, p, n);
  return valore;
}

/// The first 8 bytes of a word as one number, zeros after a shorter word. The
/// reads stay within the word, which may end where the scanner's buffer ends.
static std::uint64_t primiOtto(const char *p, std::size_t n) {
  if (n >= 8)
    return carica(p, 8);
  if constexpr (std::endian::native == std::endian::little) {
    if (n >= 4)
      return carica(p, 4) | carica(p + n - 4, 4) << 8 * (n - 4);
    if (n > 0)
      return carica(p, 1) | carica(p + n / 2, 1) << 8 * (n / 2) |
             carica(p + n - 1, 1) << 8 * (n - 1);
    return 0;
  }
  return carica(p, n);
}

/// A 64-bit hash of the word, given its first 8 bytes. Every input bit reaches
/// both ends: the top bits choose the place in the table and the bottom ones
/// are kept there, to tell most other long words apart unread.
static std::uint64_t impronta(std::string_view parola, std::uint64_t primi) {
  const std::size_t n = parola.size();
  std::uint64_t h = (primi ^ (n * 0x9E3779B97F4A7C15u)) * 0xBF58476D1CE4E5B9u;
  // Past the first 8 bytes, 8 at a time; the last read overlaps the one before
  // rather than going past the end.
  for (std::size_t i = 8; i < n; i += 8)
    h = (h ^ h >> 32 ^ carica(parola.data() + std::min(i, n - 8), 8)) * 0xBF58476D1CE4E5B9u;
  h ^= h >> 30;
  h *= 0xBF58476D1CE4E5B9u;
  h ^= h >> 27;
  h *= 0x94D049BB133111EBu;
  h ^= h >> 31;
  return h;
}

namespace {

/// Zeroed memory mapped straight from the system, and unmapped whole when it
/// goes: the heap may keep what is freed, and the peak of a run would then
/// hold the index and all it was built from at once.
class Mappa {
public:
  Mappa() = default;
  explicit Mappa(std::size_t bytes) : bytes_(bytes) {
    if (bytes_ == 0)
      return;
    void *dati =
        ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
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

private:
  void scambia(Mappa &altra) noexcept {
    std::swap(dati_, altra.dati_);
    std::swap(bytes_, altra.bytes_);
  }

  std::byte *dati_ = nullptr;
  std::size_t bytes_ = 0;
};

/// Storage in large blocks that never move: what is stored keeps its address,
/// and growing never holds an old and a new copy at once, as a doubling vector
/// does at the moment it doubles. Only the pages written to take memory.
class Blocchi {
public:
  static constexpr std::size_t dimensioneBlocco = std::size_t{1} << 20;

  /// Room for `n` contiguous bytes (at most a block) at the end; a block too
  /// full for them keeps its tail unused.
  std::byte *spazio(std::size_t n) {
    if (blocchi_.empty() || dimensioneBlocco - blocchi_.back().usati < n)
      blocchi_.push_back({Mappa(dimensioneBlocco), 0});
    return blocchi_.back().mappa.dati() + blocchi_.back().usati;
  }
  /// Marks `n` bytes from `spazio` as taken.
  void prendi(std::size_t n) { blocchi_.back().usati += n; }

  std::size_t numeroBlocchi() const { return blocchi_.size(); }
  std::span<const std::byte> blocco(std::size_t i) const {
    return {blocchi_[i].mappa.dati(), blocchi_[i].usati};
  }
  /// Gives block `i` back, as soon as what it holds is no longer needed.
  void libera(std::size_t i) { blocchi_[i].mappa = Mappa(); }

private:
  struct Blocco {
    Mappa mappa;
    std::size_t usati;
  };
  std::vector<Blocco> blocchi_;
};

/// A word of the index as the arena holds it: 8 bytes with its number (the
/// order of its first occurrence, from 0) and its length, then its bytes.
class Voce {
public:
  explicit Voce(const std::byte *inizio) : inizio_(inizio) {}

  std::uint64_t numero() const { return testa() >> 16; }
  std::string_view parola() const {
    return {reinterpret_cast<const char *>(inizio_ + 8),
            static_cast<std::size_t>(testa() & 0xFFFF)};
  }
  std::size_t dimensione() const { return 8 + static_cast<std::size_t>(testa() & 0xFFFF); }
  const std::byte *inizio() const { return inizio_; }

  static std::size_t dimensionePer(std::string_view parola) { return 8 + parola.size(); }
  static void scrivi(std::byte *inizio, std::uint64_t numero, std::string_view parola) {
    const std::uint64_t testa = numero << 16 | parola.size();
    std::memcpy(inizio, &testa, 8);
    std::memcpy(inizio + 8, parola.data(), parola.size());
  }

private:
  std::uint64_t testa() const {
    std::uint64_t testa;
    std::memcpy(&testa, inizio_, 8);
    return testa;
  }

  const std::byte *inizio_; // records are packed, so 8-byte reads go through memcpy
};

/// The occurrences in reading order, a few bytes each, kept until the counts
/// of all the words are known and every line list can be laid out at its exact
/// size. Each entry is one number: twice the distance from the last line that
/// had words, at the start of a line, then for each word twice its number plus
/// one. A number takes 1 to 7 bytes, least significant first, the low 3 bits
/// of the first byte telling how many more follow; 7 there means 8 whole bytes
/// after that one.
class Registro {
public:
  void riga(std::uint64_t salto) { scrivi(salto << 1); }
  void parola(std::uint64_t numero) { scrivi(numero << 1 | 1); }

  /// Calls `occorrenza(numero, numeroRiga)` for each occurrence, in order,
  /// giving back each block once it has been read. Nothing is written after
  /// this, and it is done once.
  template <typename Funzione> void consuma(Funzione occorrenza) {
    chiudiBlocco();
    std::int64_t numeroRiga = 0;
    for (std::size_t i = 0; i < blocchi_.numeroBlocchi(); ++i) {
      const std::span<const std::byte> blocco = blocchi_.blocco(i);
      for (const std::byte *p = blocco.data(), *fine = p + blocco.size(); p < fine;) {
        const std::uint64_t valore = leggi(p);
        if ((valore & 1) == 0)
          numeroRiga += static_cast<std::int64_t>(valore >> 1);
        else
          occorrenza(valore >> 1, numeroRiga);
      }
      blocchi_.libera(i);
    }
  }

private:
  // The longest number and the 8 bytes that a read may look at after its
  // start, so that reads and writes go 8 bytes at a time without a check.
  static constexpr std::size_t margine = 9 + 8;

  void scrivi(std::uint64_t valore) {
    if (static_cast<std::size_t>(fine_ - cursore_) < margine)
      nuovoBlocco();
    if (valore < std::uint64_t{1} << 53) {
      const std::size_t bytes =
          std::max<std::size_t>(1, (static_cast<std::size_t>(std::bit_width(valore)) + 10) / 8);
      metti(cursore_, valore << 3 | (bytes - 1));
      cursore_ += bytes;
      return;
    }
    *cursore_ = std::byte{7};
    metti(cursore_ + 1, valore);
    cursore_ += 9;
  }
  void nuovoBlocco() {
    chiudiBlocco();
    inizio_ = cursore_ = blocchi_.spazio(Blocchi::dimensioneBlocco);
    fine_ = inizio_ + Blocchi::dimensioneBlocco;
  }
  void chiudiBlocco() {
    if (inizio_ != nullptr)
      blocchi_.prendi(static_cast<std::size_t>(cursore_ - inizio_));
    inizio_ = cursore_ = fine_ = nullptr;
  }
  static std::uint64_t leggi(const std::byte *&p) {
    const std::uint64_t primi = prendi(p);
    const unsigned codice = primi & 7;
    if (codice == 7) [[unlikely]] {
      const std::uint64_t valore = prendi(p + 1);
      p += 9;
      return valore;
    }
    p += codice + 1;
    return primi >> 3 & ((std::uint64_t{1} << (8 * codice + 5)) - 1);
  }

  // 8 bytes, least significant first, whatever the machine's order.
  static void metti(std::byte *p, std::uint64_t valore) {
    valore = inOrdine(valore);
    std::memcpy(p, &valore, 8);
  }
  static std::uint64_t prendi(const std::byte *p) {
    std::uint64_t valore;
    std::memcpy(&valore, p, 8);
    return inOrdine(valore);
  }
  static std::uint64_t inOrdine(std::uint64_t valore) {
    if constexpr (std::endian::native == std::endian::little)
      return valore;
    std::uint64_t rovescio = 0;
    for (int i = 0; i < 8; ++i, valore >>= 8)
      rovescio = rovescio << 8 | (valore & 0xFF);
    return rovescio;
  }

  Blocchi blocchi_;
  std::byte *inizio_ = nullptr; // of the block being written
  std::byte *cursore_ = nullptr;
  std::byte *fine_ = nullptr;
};

/// The index: a hash map from a word to its line list.
///
/// A table cell holds a word of up to 8 bytes whole, or the address of a
/// longer one in the arena of the words, beside the word's number, its length
/// and 8 bits of its hash. So a look-up of a short word reads one cell, and
/// one of a long word reads the arena only where the cell matches. While the
/// file is read each occurrence is a few bytes in a `Registro`; `chiudi` then
/// lays out every line list at its exact size, all in one array.
class Indice {
public:
  Indice() : celle_(sizeof(Cella) << bitsIniziali), spostamento_(64 - bitsIniziali) {}

  /// Enters the words of line `numeroRiga`, in order.
  void aggiungiRiga(std::span<const std::string_view> parole, std::int64_t numeroRiga) {
    if (parole.empty())
      return;
    registro_.riga(static_cast<std::uint64_t>(numeroRiga - ultimaRiga_));
    ultimaRiga_ = numeroRiga;
    // What the line's words need is asked for first, all together, so that
    // their cache misses overlap instead of coming one after the other: their
    // cells, then from the cell that seems to hold each word its count and,
    // for a long word, its bytes in the arena.
    ricerche_.resize(parole.size());
    for (std::size_t k = 0; k < parole.size(); ++k) {
      const std::uint64_t primi = primiOtto(parole[k].data(), parole[k].size());
      ricerche_[k] = {primi, impronta(parole[k], primi)};
      __builtin_prefetch(celle() + (ricerche_[k].h >> spostamento_));
    }
    for (std::size_t k = 0; k < parole.size(); ++k)
      chiedi(parole[k], ricerche_[k]);
    for (std::size_t k = 0; k < parole.size(); ++k) {
      const std::uint64_t numero = numeroDi(parole[k], ricerche_[k]);
      ++*conteggio(numero);
      registro_.parola(numero);
    }
  }

  /// Lays out the line lists, each at its exact size and in reading order,
  /// giving back the record of the occurrences as it goes. No word is added
  /// after this.
  void chiudi() {
    fini_ = Mappa(voci_ * sizeof(std::uint64_t));
    std::uint64_t *const fini = fini_.come<std::uint64_t>();
    std::uint64_t totale = 0;
    for (std::size_t k = 0; k < voci_; ++k) {
      fini[k] = totale; // where the list starts, for now
      totale += *conteggio(k);
    }
    std::vector<Mappa>().swap(conteggi_);
    righe_ = Mappa(totale * sizeof(std::int64_t));
    std::int64_t *const righe = righe_.come<std::int64_t>();
    // The stores land all over the lists. Each occurrence waits in a ring
    // while what it needs is asked for: first where its list goes on, then
    // that place; they are made in reading order, keeping each list in order.
    constexpr std::size_t anello = 32;
    struct Occorrenza {
      std::uint64_t numero;
      std::int64_t numeroRiga;
    } attesa[anello];
    std::size_t letti = 0;
    const auto metti = [&](std::size_t k) {
      righe[fini[attesa[k % anello].numero]++] = attesa[k % anello].numeroRiga;
    };
    registro_.consuma([&](std::uint64_t numero, std::int64_t numeroRiga) {
      __builtin_prefetch(fini + numero);
      if (letti >= anello / 2)
        __builtin_prefetch(righe + fini[attesa[(letti - anello / 2) % anello].numero], 1);
      if (letti >= anello)
        metti(letti - anello);
      attesa[letti++ % anello] = {numero, numeroRiga};
    });
    for (std::size_t k = letti > anello ? letti - anello : 0; k < letti; ++k)
      metti(k);
  }

  /// The line list of `parola`, empty when it is not in the index; the
  /// look-up adds nothing.
  std::span<const std::int64_t> righe(std::string_view parola) const {
    const std::uint64_t primi = primiOtto(parola.data(), parola.size());
    const std::uint64_t h = impronta(parola, primi);
    for (std::size_t i = h >> spostamento_;; i = (i + 1) & maschera()) {
      const Cella &cella = celle()[i];
      if (cella.info == 0)
        return {};
      if (contiene(cella, parola, {primi, h}))
        return righeDi(cella.info >> 24);
    }
  }

  /// The look-ups are over: the table goes, making room for the report.
  void lasciaTabella() { celle_ = Mappa(); }

  /// The line list of the word numbered `numero` (after `chiudi`).
  std::span<const std::int64_t> righeDi(std::uint64_t numero) const {
    const std::uint64_t *const fini = fini_.come<std::uint64_t>();
    const std::uint64_t inizio = numero == 0 ? 0 : fini[numero - 1];
    return {righe_.come<std::int64_t>() + inizio, static_cast<std::size_t>(fini[numero] - inizio)};
  }
  /// Where the bounds of the line list of the word numbered `numero` are,
  /// for a prefetch.
  const std::uint64_t *inizio(std::uint64_t numero) const {
    return fini_.come<std::uint64_t>() + (numero == 0 ? 0 : numero - 1);
  }

  std::size_t size() const { return voci_; }

  /// Calls `funzione(voce)` for every word, in the order of their numbers.
  template <typename Funzione> void perOgniVoce(Funzione funzione) const {
    for (std::size_t b = 0; b < parole_.numeroBlocchi(); ++b) {
      const std::span<const std::byte> blocco = parole_.blocco(b);
      for (const std::byte *p = blocco.data(); p < blocco.data() + blocco.size();) {
        const Voce voce(p);
        funzione(voce);
        p += voce.dimensione();
      }
    }
  }

private:
  static constexpr unsigned bitsIniziali = 10;
  static constexpr std::size_t voceBlocco = std::size_t{1} << 16; // counts per block

  // Numbers take 40 bits: more words than that would need terabytes of arena.
  struct Cella {
    std::uint64_t chiave; // the word itself up to 8 bytes, else its address in the arena
    std::uint64_t info;   // number << 24 | length << 8 | low 8 bits of the hash; 0: free
  };
  struct Ricerca {
    std::uint64_t primi;
    std::uint64_t h;
  };

  static std::uint64_t infoBassa(std::size_t lunghezza, std::uint64_t h) {
    return std::uint64_t{lunghezza} << 8 | (h & 0xFF);
  }
  static bool contiene(const Cella &cella, std::string_view parola, Ricerca ricerca) {
    if ((cella.info & 0xFFFFFF) != infoBassa(parola.size(), ricerca.h))
      return false;
    if (parola.size() <= 8)
      return cella.chiave == ricerca.primi;
    return Voce(reinterpret_cast<const std::byte *>(static_cast<std::uintptr_t>(cella.chiave)))
               .parola() == parola;
  }
  static Cella cellaPer(const Voce &voce, Ricerca ricerca) {
    const std::string_view parola = voce.parola();
    return {parola.size() <= 8 ? ricerca.primi : reinterpret_cast<std::uintptr_t>(voce.inizio()),
            voce.numero() << 24 | infoBassa(parola.size(), ricerca.h)};
  }

  std::uint64_t numeroDi(std::string_view parola, Ricerca ricerca) {
    std::size_t i = ricerca.h >> spostamento_;
    for (;; i = (i + 1) & maschera()) {
      const Cella &cella = celle()[i];
      if (cella.info == 0)
        break;
      if (contiene(cella, parola, ricerca))
        return cella.info >> 24;
    }
    if ((voci_ + 1) * 10 > (maschera() + 1) * 7) {
      ingrandisci();
      i = libera(ricerca.h);
    }
    if (voci_ % voceBlocco == 0)
      conteggi_.emplace_back(voceBlocco * sizeof(std::uint64_t));
    std::byte *inizio = parole_.spazio(Voce::dimensionePer(parola));
    Voce::scrivi(inizio, voci_, parola);
    parole_.prendi(Voce::dimensionePer(parola));
    celle()[i] = cellaPer(Voce(inizio), ricerca);
    return voci_++;
  }

  std::uint64_t *conteggio(std::uint64_t numero) const {
    return conteggi_[numero / voceBlocco].come<std::uint64_t>() + numero % voceBlocco;
  }

  // Asks for what the look-up of `parola` will read after its cell.
  void chiedi(std::string_view parola, Ricerca ricerca) const {
    for (std::size_t i = ricerca.h >> spostamento_;; i = (i + 1) & maschera()) {
      const Cella &cella = celle()[i];
      if (cella.info == 0)
        return;
      if ((cella.info & 0xFFFFFF) != infoBassa(parola.size(), ricerca.h) ||
          (parola.size() <= 8 && cella.chiave != ricerca.primi))
        continue;
      __builtin_prefetch(conteggio(cella.info >> 24));
      if (parola.size() > 8)
        __builtin_prefetch(
            reinterpret_cast<const void *>(static_cast<std::uintptr_t>(cella.chiave)));
      return;
    }
  }

  std::size_t libera(std::uint64_t h) const {
    std::size_t i = h >> spostamento_;
    while (celle()[i].info != 0)
      i = (i + 1) & maschera();
    return i;
  }

  // The new table is made from the arena alone, walked in address order.
  void ingrandisci() {
    // The old table goes first: both at once would make the peak of the run.
    celle_ = Mappa();
    --spostamento_;
    celle_ = Mappa(sizeof(Cella) << (64 - spostamento_));
    perOgniVoce([this](const Voce &voce) {
      const std::string_view parola = voce.parola();
      const std::uint64_t primi = primiOtto(parola.data(), parola.size());
      const Ricerca ricerca{primi, impronta(parola, primi)};
      celle()[libera(ricerca.h)] = cellaPer(voce, ricerca);
    });
  }

  Cella *celle() const { return celle_.come<Cella>(); }
  std::size_t maschera() const { return (std::size_t{1} << (64 - spostamento_)) - 1; }

  Mappa celle_; // 1 << (64 - spostamento_) cells
  unsigned spostamento_;
  std::uint64_t voci_ = 0;
  Blocchi parole_;
  Registro registro_;
  std::int64_t ultimaRiga_ = 0;
  std::vector<Ricerca> ricerche_; // of the words of the line being entered
  std::vector<Mappa> conteggi_;   // occurrences per word, voceBlocco words a block
  Mappa fini_;                    // per word, one past the end of its list
  Mappa righe_;                   // all the line lists, one after the other
};

/// A word of the report, with its first 8 bytes as a big-endian number (zeros
/// after a shorter word), which orders most pairs of words without reading
/// them.
struct Chiave {
  std::uint64_t prefisso;
  const std::byte *voce;
};

} // namespace

static Chiave chiavePer(const Voce &voce) {
  const std::string_view parola = voce.parola();
  std::uint64_t prefisso = 0;
  for (std::size_t i = 0; i < 8; ++i)
    prefisso = prefisso << 8 | (i < parola.size() ? static_cast<unsigned char>(parola[i]) : 0u);
  return {prefisso, voce.inizio()};
}

/// Ascending byte order, bytes compared as unsigned values; a word that is a
/// prefix of another comes first.
static bool precede(const Chiave &a, const Chiave &b) {
  if (a.prefisso != b.prefisso)
    return a.prefisso < b.prefisso;
  return Voce(a.voce).parola() < Voce(b.voce).parola();
}

/// Sorts the words by `precede`: by their first 8 bytes with a radix sort, a
/// byte at a time from the last, which reads no word; then each run of words
/// that share those bytes by whole words.
static void ordina(std::vector<Chiave> &elenco) {
  std::vector<std::size_t> conti(8 * 256);
  for (const Chiave &chiave : elenco)
    for (unsigned byte = 0; byte < 8; ++byte)
      ++conti[byte * 256 + (chiave.prefisso >> 8 * byte & 0xFF)];
  std::vector<Chiave> appoggio(elenco.size());
  for (unsigned byte = 0; byte < 8; ++byte) {
    const std::span<std::size_t> posti(conti.data() + byte * 256, 256);
    if (std::find(posti.begin(), posti.end(), elenco.size()) != posti.end())
      continue; // every word has the same byte here
    std::size_t inizio = 0;
    for (std::size_t &posto : posti)
      inizio += std::exchange(posto, inizio);
    for (const Chiave &chiave : elenco)
      appoggio[posti[chiave.prefisso >> 8 * byte & 0xFF]++] = chiave;
    elenco.swap(appoggio);
  }
  for (auto inizio = elenco.begin(); inizio != elenco.end();) {
    const auto fine = std::find_if(inizio + 1, elenco.end(),
                                   [&](const Chiave &c) { return c.prefisso != inizio->prefisso; });
    std::sort(inizio, fine, precede);
    inizio = fine;
  }
}

/// One line per word, in the order of `elenco`. The words lie all over the
/// arena and their lists all over the array of lists, so the data of each
/// line is asked for a few lines ahead: the word first, then where its list
/// lies, then the list itself.
static void stampaIndice(const Indice &indice, std::span<const Chiave> elenco) {
  constexpr std::size_t passo = 8;
  for (std::size_t k = 0; k < elenco.size(); ++k) {
    if (k + 3 * passo < elenco.size())
      __builtin_prefetch(elenco[k + 3 * passo].voce);
    if (k + 2 * passo < elenco.size())
      __builtin_prefetch(indice.inizio(Voce(elenco[k + 2 * passo].voce).numero()));
    if (k + passo < elenco.size())
      __builtin_prefetch(indice.righeDi(Voce(elenco[k + passo].voce).numero()).data());
    const Voce voce(elenco[k].voce);
    console::printText("%s: %v\n", voce.parola(), indice.righeDi(voce.numero()));
  }
}

/// The loop over the requests ends at the end of standard input, and also at a
/// failure to read it: such a failure comes back at every read (standard input
/// a directory, say), so the loop would never end. The pair under way is
/// dropped and the run goes on with the report, as after the end.
static bool richiesteFinite(console::ReadStatus stato) {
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
  {
    console::FileScanner scanner(file.fd(), console::ScanMode::lines);
    std::vector<std::string_view> parole;
    std::int64_t numeroRiga = 0;
    for (std::string_view riga; scanner.nextPiece(riga);) {
      ++numeroRiga;
      console::splitFields(riga, parole);
      indice.aggiungiRiga(parole, numeroRiga);
    }
  }
  indice.chiudi();

  std::string operazione;
  std::string parola;
  console::printLine("RICERCHE");
  while (!richiesteFinite(console::readTokens(operazione, parola))) {
    if (operazione != "?") {
      console::printLine("richiesta non valida:", operazione, parola);
      continue;
    }
    console::printLine("parola:", parola);
    console::printLine("righe", indice.righe(parola));
  }
  indice.lasciaTabella();

  std::vector<Chiave> elenco;
  elenco.reserve(indice.size());
  indice.perOgniVoce([&elenco](const Voce &voce) { elenco.push_back(chiavePer(voce)); });
  ordina(elenco);
  console::printLine("TESTO");
  stampaIndice(indice, elenco);
} // the file is closed here; the result of the close does not matter
