// prepagata: an interactive menu over one prepaid card (number 1709, opening
// balance 100): show it, top it up, withdraw from it, quit.
#include "console/console.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace {

struct Prepagata {
  std::int64_t numero;
  double saldo;

  std::string String() const {
    return console::formatText("carta n. %d, saldo %.2f", numero, saldo);
  }
};

/// A whole number below 2^128, exact: a balance and an amount together,
/// before the result is rounded to a double.
struct UInt128 {
  std::uint64_t high;
  std::uint64_t low;
};

} // namespace

// The balance is worked out in integer code, not by the floating-point unit:
// an amount is rounded to the nearest double, ties to even, and so is each
// sum and difference, as IEEE 754 double arithmetic rounds them. Debian's
// i386 build computes doubles with the x87 unit, since the processors it
// supports need not have SSE2, and the x87 unit keeps intermediate results in
// 64 significant bits: it would add an amount before rounding it, or round a
// sum first to 64 bits and then to 53, and the balance would show other digits
// than on every other architecture.
//
// Balances and amounts are whole numbers from 0 up, so every exact result is
// one too, and 128 bits hold it: amounts are below 2^63, and the balance never
// reaches 2^118, since from 2^117 on, where doubles lie 2^65 apart, adding or
// taking away an amount leaves it where it is.

static UInt128 sum(UInt128 a, UInt128 b) {
  const std::uint64_t low = a.low + b.low;
  return {a.high + b.high + (low < a.low ? 1 : 0), low};
}

// `a` is not below `b`.
static UInt128 difference(UInt128 a, UInt128 b) {
  return {a.high - b.high - (a.low < b.low ? 1 : 0), a.low - b.low};
}

/// The bits of `n` from bit `from` (0 to 127) up, as many as 64 bits hold.
static std::uint64_t bitsFrom(UInt128 n, int from) {
  if (from >= 64)
    return n.high >> (from - 64);
  if (from == 0)
    return n.low;
  return (n.low >> from) | (n.high << (64 - from));
}

/// Whether any bit of `n` below bit `below` (0 to 127) is set.
static bool anyBitBelow(UInt128 n, int below) {
  if (below < 64)
    return below > 0 && (n.low << (64 - below)) != 0;
  return n.low != 0 || (below > 64 && (n.high << (128 - below)) != 0);
}

/// The double nearest to `n`; of two as near, the one whose last bit is 0.
static double nearestDouble(UInt128 n) {
  const int width = n.high != 0 ? 128 - std::countl_zero(n.high) : 64 - std::countl_zero(n.low);
  if (width <= 53)
    return static_cast<double>(n.low); // exact
  const int dropped = width - 53;
  std::uint64_t kept = bitsFrom(n, dropped);
  const bool half = (bitsFrom(n, dropped - 1) & 1) != 0;
  if (half && (anyBitBelow(n, dropped - 1) || (kept & 1) != 0))
    ++kept; // up to 2^53, which a double still holds exactly
  return std::ldexp(static_cast<double>(kept), dropped);
}

/// The exact value of a whole double from 0 to below 2^128.
static UInt128 exactValue(double whole) {
  int exponent = 0;
  const double fraction = std::frexp(whole, &exponent); // whole = fraction * 2^exponent
  const auto significand = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  const int shift = exponent - 53;
  if (shift <= 0)
    return {0, significand >> -shift}; // a whole number: no bit set is shifted out
  if (shift < 64)
    return {significand >> (64 - shift), significand << shift};
  return {significand << (shift - 64), 0};
}

// `importo` is not negative.
static double converted(std::int64_t importo) {
  return nearestDouble({0, static_cast<std::uint64_t>(importo)});
}

static void ricarica(Prepagata &carta, std::int64_t importo) {
  if (importo < 0)
    return;
  carta.saldo = nearestDouble(sum(exactValue(carta.saldo), exactValue(converted(importo))));
}

static std::optional<console::Error> preleva(Prepagata &carta, std::int64_t importo) {
  // A negative amount is refused before the balance is looked at, so the
  // refusal is the same at any balance.
  if (importo < 0)
    return console::Error("importo non valido");
  const double prelievo = converted(importo);
  if (carta.saldo < prelievo)
    return console::Error("saldo insufficiente");
  carta.saldo = nearestDouble(difference(exactValue(carta.saldo), exactValue(prelievo)));
  return std::nullopt;
}

// Only "e" leaves the menu loop, and input that has ended (or fails) can never
// bring one: a read that reports either ends the run at once, status 0, with
// the pass under way dropped and nothing more printed. Dropping the pass keeps
// an amount that was never typed from re-applying the last one. A bad integer
// is not an end: the pass goes on with the last amount read.
static void runMenu(Prepagata &carta) {
  std::string opzione;
  std::int64_t importo = 0; // kept across passes: a failed amount read reuses it
  while (opzione != "e") {
    if (console::inputEnded(console::readTokens(opzione)))
      return;
    // Options are single bytes; a longer token never matches, whatever it
    // begins with.
    const char scelta = opzione.size() == 1 ? opzione[0] : '\0';
    switch (scelta) {
    case 'a':
      console::printLine(carta);
      break;
    case 'b':
      if (console::inputEnded(console::readInteger(importo)))
        return;
      ricarica(carta, importo);
      console::printLine(carta);
      break;
    case 'c': {
      if (console::inputEnded(console::readInteger(importo)))
        return;
      const std::optional<console::Error> rifiuto = preleva(carta, importo);
      if (rifiuto)
        console::printLine(*rifiuto);
      else
        console::printLine(carta);
      break;
    }
    case 'e':
      console::printLine("arrivederci");
      break;
    default:
      console::printLine("opzione non valida");
      break;
    }
  }
}

int main() {
  console::printLine("a. saldo\nb. ricarica\nc. prelievo\ne. esci");
  Prepagata carta{1709, 100.0};
  runMenu(carta);
  return 0;
}
