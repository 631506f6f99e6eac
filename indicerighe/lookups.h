// The look-ups: the requests read from standard input, pairs of tokens,
// each answered from the finished index with the word and its line list.
#ifndef INDICERIGHE_LOOKUPS_H
#define INDICERIGHE_LOOKUPS_H

#include "indicerighe/rendering.h"
#include "indicerighe/table.h"

namespace indicerighe {

// The line list of a look-up's answer: the word's, or an empty one when
/// the word is not in the index.
ElencoRighe righeDi(const Voce *voce);

/// Answers the requests on standard input, pairs of tokens, each pair a "?"
/// and the word to look up, until the input ends.
void rispondiRichieste(Indice &indice);

} // namespace indicerighe

#endif // INDICERIGHE_LOOKUPS_H
