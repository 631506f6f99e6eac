#include "indicerighe/indice.h"

#include "indicerighe/memory.h"
#include "indicerighe/word_hash.h"

#include <algorithm>
#include <utility>

#include <malloc.h>   // mallopt
#include <sched.h>    // unshare
#include <sys/stat.h> // fstat

namespace indicerighe {

namespace {

/// The workers the run wants for the file `fd`: one per CPU it may use, none
/// beside the calling thread when that is one. No more than one for each
/// megabyte that a regular file holds when it is opened (a size it may not
/// keep, which matters only to the time): a smaller file is read sooner than
/// threads are started, and each worker takes its batches, buffers and
/// stack. Past 64, the one reading thread cannot keep more busy. A count
/// that a test chooses holds whatever the file.
std::size_t workersWanted(int fd, const Options &options) {
  std::size_t workers = options.workers;
  if (workers == 0) {
    workers = std::min<std::size_t>(usableCpus(), 64);
    if (struct stat file{}; ::fstat(fd, &file) == 0 && S_ISREG(file.st_mode))
      workers = std::min(workers, static_cast<std::size_t>(file.st_size >> 20));
  }
  return workers <= 1 ? 0 : workers;
}

/// The answer to a look-up is a string as long as the word's report line,
/// tens of megabytes at most: it must come from the system and go back to
/// it, whatever sizes the heap has seen freed before, or the heap may keep
/// it for the report's peak.
void takeLongLinesFromTheSystem() { ::mallopt(M_MMAP_THRESHOLD, 256 * 1024); }

/// One heap for every thread. Left to itself the heap gives each thread that
/// allocates an arena of its own, 64 MiB of address space apiece, which made
/// a run on many CPUs need many times the address space of a run on one;
/// the workers ask the heap for little (their large buffers are mapped
/// pages), so they seldom wait for its lock.
void shareOneHeap() { ::mallopt(M_ARENA_MAX, 1); }

/// Gives the calling thread a table of descriptors of its own, a copy of
/// the one it shares with the workers, which never read or write a file.
/// The system counts a reference on every read and write through a shared
/// table; one write request per report line makes that a sixth of the time
/// of a report of short lines. Without it (the system refuses), the same
/// bytes go out all the same.
void keepDescriptorsToThisThread() { static_cast<void>(::unshare(CLONE_FILES)); }

/// Sets the process for a run on `fd` before its workers start; returns how
/// many it wants.
std::size_t prepareProcess(int fd, const Options &options) {
  if (options.pageSize != 0)
    assumePageSize(options.pageSize);
  takeLongLinesFromTheSystem();
  shareOneHeap();
  return workersWanted(fd, options);
}

} // namespace

Engine::Engine(int fd, const Options &options)
    : options_(options), team_(prepareProcess(fd, options)) {
  if (team_.size() > 0)
    keepDescriptorsToThisThread();
}

Indice Engine::nuovoIndice() const {
  const WordHash hash = options_.oneValueHash ? WordHash::oneValue() : WordHash(drawHashKeys());
  return Indice(hash, std::max<std::size_t>(team_.size(), 1), options_.maxProbe);
}

void Engine::indicizza(int fd, Indice &indice) { indicerighe::indicizza(fd, indice, team_); }

void Engine::stampaIndice(Indice indice) { indicerighe::stampaIndice(std::move(indice), team_); }

} // namespace indicerighe
