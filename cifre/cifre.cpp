// cifre: how often each decimal digit occurs in the one argument, the largest
// digit that occurs (-1 when none does) and the sum of the digits.
#include "console/console.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace {

/// What the program prints about the digits of its argument.
struct Cifre {
  std::array<std::int64_t, 10> conteggi{};
  std::int64_t cifraMassima = -1;
  std::int64_t somma = 0;
};

} // namespace

static Cifre contaCifre(std::string_view testo) {
  Cifre cifre;
  // Walked by code points: a digit of another script is a single code point
  // that is not ASCII, and a malformed byte resumes the walk at the next byte,
  // so every byte "0" to "9" counts once and nothing else counts.
  for (std::size_t posizione = 0; posizione < testo.size();) {
    const console::CodePoint carattere = console::decodeUtf8(testo, posizione);
    posizione += carattere.length;
    const std::uint32_t cifra = static_cast<std::uint32_t>(carattere.value) - U'0';
    if (cifra > 9)
      continue;
    ++cifre.conteggi[cifra];
    cifre.somma += cifra;
    if (cifre.cifraMassima < cifra)
      cifre.cifraMassima = cifra;
  }
  return cifre;
}

int main(int argc, char *argv[]) {
  if (argc != 2) {
    console::printLine("manca argomento");
    return 1;
  }
  const Cifre cifre = contaCifre(argv[1]);
  console::printLine(cifre.conteggi, cifre.cifraMassima, cifre.somma);
  return 0;
}
