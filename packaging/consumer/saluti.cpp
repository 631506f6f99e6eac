// saluti: a shared object that prints through the installed console library,
// which it links whole; its callers know nothing of console.
#include "console/console.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" void saluta(const char *nome, std::int64_t volte) {
  const std::vector<std::string> parole = console::splitFields(nome);
  console::printLine("saluti a", parole, volte);
  console::printText("%s: %d\n", std::string("fine"), volte);
}
