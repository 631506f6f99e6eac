// Reading and indexing: the calling thread reads the file in batches of
// lines, which the team's workers split into words and enter, each into its
// own part of the index; without a team the calling thread does it all.
#ifndef INDICERIGHE_INDEXING_H
#define INDICERIGHE_INDEXING_H

#include "indicerighe/table.h"
#include "indicerighe/threads.h"

namespace indicerighe {

/// Indexes the file `fd`, read to the end of its scan in lines mode, into
/// `indice`, which has one part per worker of `team` (one when the team has
/// none): the calling thread reads while the team splits and enters, or,
/// with no team, the calling thread does all of it, a batch at a time.
void indicizza(int fd, Indice &indice, WorkerTeam &team);

} // namespace indicerighe

#endif // INDICERIGHE_INDEXING_H
