// File: console/src/reader.h
// The standard-input readers with the request limit as a parameter, so that
// tests can reach the limit without feeding a gigabyte.
#ifndef CONSOLE_READER_H
#define CONSOLE_READER_H

#include "console/input.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace console::detail {

/// As readTokensFrom and readIntegerFrom, but one request takes at most
/// `limit` characters, white space included, and then acts as though the
/// input had ended there.
ReadStatus readTokensFrom(int fd, std::span<std::string *const> targets, std::size_t limit);
ReadStatus readIntegerFrom(int fd, std::int64_t &target, std::size_t limit);

} // namespace console::detail

#endif // CONSOLE_READER_H
