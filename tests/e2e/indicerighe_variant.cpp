// A test build of indicerighe: the shipped program's main, over the same
// engine, with the options that its build chooses (one definition each, read
// here alone): VARIANT_WORKERS, a fixed count of threads; VARIANT_PAGE_SIZE,
// pages taken to be larger than the system's; VARIANT_ONE_VALUE_HASH, the
// hash that gives every word the same value. Its output must be the shipped
// program's, byte for byte.
#include "console/console.h"
#include "indicerighe/indice.h"

#include <utility>

namespace {

indicerighe::Options variantOptions() {
  indicerighe::Options options;
#ifdef VARIANT_WORKERS
  static_assert(VARIANT_WORKERS >= 1);
  options.workers = VARIANT_WORKERS;
#endif
#ifdef VARIANT_PAGE_SIZE
  static_assert(VARIANT_PAGE_SIZE > 0 && (VARIANT_PAGE_SIZE & (VARIANT_PAGE_SIZE - 1)) == 0);
  options.pageSize = VARIANT_PAGE_SIZE;
#endif
#ifdef VARIANT_ONE_VALUE_HASH
  options.oneValueHash = true;
#endif
  return options;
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
  indicerighe::Engine engine(file.fd(), variantOptions());
  indicerighe::Indice indice = engine.nuovoIndice();
  engine.indicizza(file.fd(), indice);
  console::printLine("RICERCHE");
  indicerighe::rispondiRichieste(indice);
  console::printLine("TESTO");
  engine.stampaIndice(std::move(indice));
  return 0;
}
