// The index engine of indicerighe, its interface: what main calls to index a
// file, answer the look-ups and print the report, and the options that tests
// choose and the shipped program never sets.
//
// Its rooms, each below the ones after it: words (words.h), the bytes that
// can be read past them; memory (memory.h), pages and blocks (`PageRegion`,
// `BlockArena`); line lists (line_list.h), a word's line numbers as gaps of a
// few bytes, kept in its entry (`Voce`) or in a piece of a `LineListArena`;
// the word hash (word_hash.h), a keyed multiplication for short words and
// SipHash for the rest, under the run's keys, and the slot multiply; the
// table (table.h), a keyed hash map from a word to its entry
// (`WordTable`, whose entries an `EntryArena` holds), and the index cut into
// one table per worker (`Indice`), each turned at the end into a
// `SortedPart`; threads (threads.h), the CPUs that the process may use, the
// `WorkerTeam`, the stop (`StopState`) and the `EventCount`; indexing
// (indexing.h), the batches of lines and their pipeline; rendering
// (rendering.h), a line list handed to the console's list renderer, and a
// long one cut into stretches; the report (report.h), its chunks and its
// pipeline; the look-ups (lookups.h); and this interface over them all.
//
// How the work is shared out. The process runs on as many threads as the
// CPUs it may use (its affinity mask, less whatever a cgroup's CPU quota
// forbids, and no more workers than megabytes in the file): the calling
// thread and one worker per CPU. With one CPU, or when no worker can be
// started, the calling thread does everything itself, each word going
// straight from the lines that the scanner holds to the table, and each
// short report line rendered with no walk to measure it first; the output is
// the same bytes either way.
//  - Reading. The calling thread alone reads the file, with one FileScanner
//    in lines mode, and copies the lines in order, in the runs that the
//    scanner holds at once, into batches of about 128 KiB (`Batch`), with
//    stores that bypass the caches where the machine has them.
//  - Splitting. A worker with nothing to enter takes the oldest batch not
//    yet split, counts and splits its lines into words, hashes each word
//    under the run's first key, and groups the words, a slice of them at a
//    time, by the part of the index that the hash's low bits name.
//  - Entering. The index is cut into one part per worker, a table each, so
//    that a word's entry belongs to one thread and no lock is taken per
//    word. Each worker enters the words of its own part from every batch,
//    batch after batch in file order, so a line list grows in ascending
//    order with repeats kept; each part adds up the batches' line counts
//    as it goes, which numbers their lines. Each part goes at its own
//    pace: a worker waits for no other part, only for the split of the
//    next batch its own part enters, and a batch goes back to the reader
//    once the last part has passed it. The hand-overs are counters in
//    atomics, which take no lock; a thread with nothing to do sleeps, and
//    whoever gives it work wakes it, which costs a system call only when it
//    does sleep. Reading has ended, and every worker is idle, before
//    "RICERCHE" is written; the look-ups then read the finished parts from
//    the calling thread.
//  - The report. Each worker sorts its own part; the sorted parts are cut
//    into many small ranges of words, of about the same size of report, by
//    splitters sampled from them, and the workers take the ranges in order,
//    no more than four each ahead of the writer, merge each one's words from
//    all parts, and render its lines, a long line in stretches that any
//    free worker takes. The calling thread hands the lines to standard
//    output, in order, one write request per line, from a table of
//    descriptors of its own.
//  - Failures. Memory refused on any thread (or a thread that the system
//    will not start, past the team's start) ends the run as it would on the
//    calling thread alone: what is written stays, then "memoria esaurita"
//    and status 2. A worker's task that lets an exception out has the team
//    call the stop of the pipeline that the task shares (`Stoppable`); the
//    calling thread calls it from its own catch. The stop (`StopState`) is
//    requested under the pipeline's lock and wakes every thread that may
//    wait. The waits, and what ends each once the work has stopped:
//     - the team's: the calling thread waits for every worker to return
//       from a task (`WorkerTeam::wait`), which each does since every wait
//       below ends, and then throws the first failure; the sort, sampling
//       and cutting tasks have no other wait. Between tasks, workers wait
//       for the next; after a failure the process ends without one.
//     - reading: the reading thread waits for the oldest place of the ring,
//       a worker for a batch to split or for the split of the batch that
//       its part enters next. Both sleep on an `EventCount`; the stop is
//       copied into an atomic that each looks at before it sleeps, and
//       notifies every event count.
//     - the report: the writer waits for the next chunk of its range; a
//       renderer for a range to begin, for room for its lines, for room for
//       a long line, or for the stretches of a long line that it offered;
//       one with no range left, for stretches or the end of all ranges. Each
//       has the stop in its condition and is woken by it.
//    No thread reads another's frame after a failure: the one thing that a
//    frame shares is a long line's stretches (`StretchJob`), whose renderer
//    takes back those not taken and waits for those taken before it leaves
//    its frame, however it leaves it; the rest of what is shared lives in
//    the pipeline, which the calling thread keeps until every worker has
//    returned. A team that cannot start all its workers runs with those it
//    started.
// What bounds the memory. The index: per distinct word one entry (16 bytes
// and the word, rounded up to 8) and one 8-byte table cell at a load of 3/8
// to 3/4 (for the moment a table grows, the old one too); per occurrence the
// gap from the line number before it, in 1 to 9 bytes (most take one or
// two), in one piece per word once its gaps pass 8 bytes, moved to a piece
// a third or a half larger when full, the pieces left behind reused and
// their whole pages handed back. While reading, in flight: 3 * workers / 2 + 4
// batches, each its text and 16 bytes per word, and per worker 16 bytes per
// word of the slice it groups; with no worker, the scanner's lines, 16 bytes
// per word of them and a copy of the few words at their end. While sorting:
// an address per word, in place of the table. While printing: lines rendered
// ahead of the writer, under 1 MiB for the range being written, 12 MiB
// shared evenly by the ranges after it, and 4 MiB of long lines of theirs,
// except that the range being written may always render one line whole,
// since one write request must hold it: a word on every line of a file of n
// lines makes a line of about 8 bytes per line of the file (n numbers of up
// to 7 digits or so, and their blanks), held once beside the index; and the
// regions of up to two long lines written, which wait to hold the next long
// lines, each no more than twice the size of the line it then holds. Per
// worker, beside its share of the batches: a stack of 256 KiB and half-used
// blocks of its part; all threads share one heap, so the address space of a
// run grows with the CPUs by little more than the memory it holds.
#ifndef INDICERIGHE_INDICE_H
#define INDICERIGHE_INDICE_H

#include "indicerighe/indexing.h"
#include "indicerighe/lookups.h"
#include "indicerighe/report.h"
#include "indicerighe/table.h"
#include "indicerighe/threads.h"

#include <cstddef>

namespace indicerighe {

/// What a test chooses of a run; the shipped program takes every default.
struct Options {
  /// The threads that index and report: 0 for one worker per CPU that the
  /// process may use, as the file's size allows; 1 for the calling thread
  /// alone; more for that many workers, whatever the CPUs and the file.
  std::size_t workers = 0;
  /// The size that pages are taken to be, a power of two and a multiple of
  /// the system's (as some kernels make them 64 KiB); 0 for the system's.
  std::size_t pageSize = 0;
  /// A hash that gives every word the same value, so that the index takes
  /// its routes for words that crowd together.
  bool oneValueHash = false;
  /// The bound on a run of probes in a table (`WordTable::defaultMaxProbe`).
  std::size_t maxProbe = WordTable::defaultMaxProbe;
};

/// A run of the engine over one file: the process set for it (its heap, and
/// for a team its own table of descriptors), the workers started, and the
/// index they build, with its keys drawn.
class Engine {
public:
  /// For the file `fd`, open for reading.
  explicit Engine(int fd, const Options &options = {});

  WorkerTeam &team() { return team_; }

  /// The empty index: one part for each worker, or one for the calling
  /// thread alone.
  Indice nuovoIndice() const;

  /// Indexes the file `fd` into `indice`, made by `nuovoIndice`.
  void indicizza(int fd, Indice &indice);

  /// Prints the report of `indice`, which it consumes, to standard output.
  void stampaIndice(Indice indice);

private:
  Options options_;
  WorkerTeam team_;
};

} // namespace indicerighe

#endif // INDICERIGHE_INDICE_H
