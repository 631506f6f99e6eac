// File: console/console.h
// The chief header of the console library: value rendering and line output,
// token input from standard input or any descriptor, file scanning, owning a
// descriptor, UTF-8 decoding, and the library's version.
#ifndef CONSOLE_CONSOLE_H
#define CONSOLE_CONSOLE_H

// The headers are C++20 throughout (std::span, concepts); an older standard
// would fail further down with errors that do not say why.
#if __cplusplus < 202002L
#error "console needs C++20: compile with -std=c++20 or later"
#endif

#include "console/file.h"    // OwnedFile
#include "console/input.h"   // readTokens, readInteger, ReadStatus
#include "console/output.h"  // printLine, formatValue, formatText, printText
#include "console/scan.h"    // FileScanner, ScanMode, splitFields
#include "console/utf8.h"    // decodeUtf8, isWhiteSpace
#include "console/version.h" // versionMajor, versionMinor, versionPatch

#endif // CONSOLE_CONSOLE_H
