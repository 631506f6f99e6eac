// indicerighe: indexes the words of a text file by the numbers of the lines
// they occur on, answers look-ups of single words read from standard input,
// and then prints the whole index in byte order of the words. Its engine, and
// how it shares the work out over the CPUs, are described in
// indicerighe/indice.h.
#include "console/console.h"
#include "indicerighe/indice.h"

#include <utility>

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
  indicerighe::Engine engine(file.fd());
  indicerighe::Indice indice = engine.nuovoIndice();
  engine.indicizza(file.fd(), indice);
  console::printLine("RICERCHE");
  indicerighe::rispondiRichieste(indice);
  console::printLine("TESTO");
  engine.stampaIndice(std::move(indice));
  return 0;
} // the file is closed here; the result of the close does not matter
