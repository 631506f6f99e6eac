// File: console/src/writing.h
// The library's own writing to standard output, and its record of a write
// that failed, for the process-wide policies (console::program) and the tests.
#ifndef CONSOLE_WRITING_H
#define CONSOLE_WRITING_H

#include <string_view>

namespace console::detail {

/// Hands all of `bytes` to standard output: one write request, then the rest
/// after a partial write. A standard output that is not ready (a non-blocking
/// pipe that is full) is waited for. A failed write is dropped without a word
/// to the caller, and remembered for `outputLost`. Allocates nothing.
void writeAll(std::string_view bytes);

/// Whether a write to standard output has failed since the process started.
/// The printing operations give their callers nothing back; this is for the
/// process's exit status, which only the programs' own policy (console::program)
/// decides.
bool outputLost();

} // namespace console::detail

#endif // CONSOLE_WRITING_H
