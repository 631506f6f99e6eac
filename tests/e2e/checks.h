// File: tests/e2e/checks.h
// What the end-to-end tests check on a finished run, and the indicerighe
// example that more than one of them runs: a clean end (no time-out, no
// signal, the status wanted, nothing on stderr), and an output compared byte
// for byte that, when it differs, names the first line that differs.
#ifndef E2E_CHECKS_H
#define E2E_CHECKS_H

#include "runner.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace e2e {

/// The run ended by itself, with `status`, and wrote nothing to stderr.
void expectCleanEnd(const Result &r, int status = 0);

/// Whether two outputs are the same bytes. If not, the message names the first
/// line that differs (from 1, with its line feed), shows it on both sides with
/// the bytes outside printable ASCII escaped, around the first byte that
/// differs when the line is long, and gives both sizes. For
/// EXPECT_PRED_FORMAT2; EXPECT_OUTPUT below reads better.
testing::AssertionResult sameOutput(const char *actualExpression, const char *expectedExpression,
                                    std::string_view actual, std::string_view expected);

/// The bytes of the file at `path`; a failure of the test if it cannot be read.
std::string readFile(const std::string &path);

/// `bytes` as a C string literal, the bytes outside printable ASCII as \xNN
/// (\n and \t as such), cut to `most` bytes with a note of the size: for
/// naming a row by its input.
std::string quoted(std::string_view bytes, std::size_t most = 60);

/// A small text for indicerighe, requests with an answer of each kind, and
/// what the program writes for them.
namespace indexExample {
inline constexpr std::string_view text = "il gatto e il cane\n\nIl cane dorme.\n";
inline constexpr std::string_view requests = "? cane\n? topo\ncerca il\n";
inline constexpr std::string_view answers = "RICERCHE\n"
                                            "parola: cane\n"
                                            "righe [1 3]\n"
                                            "parola: topo\n"
                                            "righe []\n"
                                            "richiesta non valida: cerca il\n";
inline constexpr std::string_view report = "TESTO\n"
                                           "Il: [3]\n"
                                           "cane: [1 3]\n"
                                           "dorme.: [3]\n"
                                           "e: [1]\n"
                                           "gatto: [1]\n"
                                           "il: [1 1]\n";
} // namespace indexExample

} // namespace e2e

/// EXPECT_EQ for outputs: on a difference, the first line that differs.
#define EXPECT_OUTPUT(actual, expected) EXPECT_PRED_FORMAT2(::e2e::sameOutput, actual, expected)

#endif // E2E_CHECKS_H
