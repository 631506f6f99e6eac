// prepagata: an interactive menu over one prepaid card (number 1709, opening
// balance 100): show it, top it up, withdraw from it, quit.
#include "console/console.h"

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

} // namespace

// The plain conversion rounds to the nearest double, ties to even (the default
// rounding mode); above 2^53 that rounding is what the balance shows.
static void ricarica(Prepagata &carta, std::int64_t importo) {
  if (importo < 0)
    return;
  carta.saldo += static_cast<double>(importo);
}

static std::optional<console::Error> preleva(Prepagata &carta, std::int64_t importo) {
  // A negative amount is refused before the balance is looked at, so the
  // refusal is the same at any balance.
  if (importo < 0)
    return console::Error("importo non valido");
  const double prelievo = static_cast<double>(importo);
  if (carta.saldo < prelievo)
    return console::Error("saldo insufficiente");
  carta.saldo -= prelievo;
  return std::nullopt;
}

// Only "e" leaves the menu loop, and input that has ended (or fails) can never
// bring one: a read that reports either ends the run at once, status 0, with
// the pass under way dropped and nothing more printed. Dropping the pass keeps
// an amount that was never typed from re-applying the last one. A bad integer
// is not an end: the pass goes on with the last amount read.
static bool inputFinito(console::ReadStatus stato) {
  switch (stato) {
  case console::ReadStatus::ok:
  case console::ReadStatus::badInteger:
    return false;
  case console::ReadStatus::endOfInput:
  case console::ReadStatus::readFailure:
    return true;
  }
  return true;
}

int main() {
  console::printLine("a. saldo\nb. ricarica\nc. prelievo\ne. esci");
  Prepagata carta{1709, 100.0};
  std::string opzione;
  std::int64_t importo = 0; // kept across passes: a failed amount read reuses it
  while (opzione != "e") {
    if (inputFinito(console::readTokens(opzione)))
      return 0;
    // Options are single bytes; a longer token never matches, whatever it
    // begins with.
    const char scelta = opzione.size() == 1 ? opzione[0] : '\0';
    switch (scelta) {
    case 'a':
      console::printLine(carta);
      break;
    case 'b':
      if (inputFinito(console::readInteger(importo)))
        return 0;
      ricarica(carta, importo);
      console::printLine(carta);
      break;
    case 'c': {
      if (inputFinito(console::readInteger(importo)))
        return 0;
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
  return 0;
}
