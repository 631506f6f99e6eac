#include "indicerighe/lookups.h"

#include "console/console.h"

#include <string>

namespace indicerighe {

ElencoRighe righeDi(const Voce *voce) {
  return ElencoRighe{voce == nullptr ? std::span<const std::uint8_t>() : voce->lineList()};
}

void rispondiRichieste(Indice &indice) {
  std::string operazione;
  std::string parola;
  // A failure to read ends the requests as the end of the input does: it
  // would come back at every read (standard input a directory, say). The
  // pair under way is dropped and the run goes on with the report.
  while (!console::inputEnded(console::readTokens(operazione, parola))) {
    if (operazione != "?") {
      console::printLine("richiesta non valida:", operazione, parola);
      continue;
    }
    console::printLine("parola:", parola);
    console::printLine("righe", righeDi(indice.find(parola)));
  }
}

} // namespace indicerighe
