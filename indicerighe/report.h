// The report: the index sorted, part by part, and its lines, "%s: %v\n" with
// each word and its line list in byte order of the words, rendered into
// chunks and handed to standard output in order; on the team, by ranges of
// words that the workers render ahead of the writing thread, or on the
// calling thread alone.
#ifndef INDICERIGHE_REPORT_H
#define INDICERIGHE_REPORT_H

#include "indicerighe/memory.h"
#include "indicerighe/table.h"
#include "indicerighe/threads.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace indicerighe {

/// Report lines rendered ahead, for the writing thread: short lines one
/// after the other at the start of `text` (which may hold more bytes), or one long line in
/// `longLine`, pages of its own that the threads rendering it fault in side by side, with no fill
/// before and straight back to the system after. Each line ends with its
/// line feed.
struct Chunk {
  std::string text;
  PageRegion longLine;
  std::size_t bytes = 0;    // the lines' size, line feeds included
  bool aheadOfTurn = false; // a long line rendered before its range's turn

  bool isLong() const { return longLine.data() != nullptr; }
  std::string_view lines() const {
    return std::string_view(isLong() ? longLine.as<char>() : text.data(), bytes);
  }
};

/// Where the report's chunks go, in order, on the calling thread.
using ChunkSink = std::function<void(Chunk &)>;

/// Hands the lines of `chunk` to standard output, one write request per line.
/// They are rendered whole, line feeds and all, so they go out as they lie,
/// with no pattern to fill and no copy, and a chunk's many short lines under
/// one taking of the library's lock for writing. A long line's chunk is that
/// one line, whose end is known: looking for it took the writing thread
/// through every byte of the line again.
void writeChunk(Chunk &chunk);

/// Turns the index into its sorted parts and hands its report lines, in
/// order, to `sink`: on the team, or without one on the calling thread, a
/// chunk at a time.
void stampaIndice(Indice indice, WorkerTeam &team, const ChunkSink &sink = writeChunk);

} // namespace indicerighe

#endif // INDICERIGHE_REPORT_H
