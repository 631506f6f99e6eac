// File: console/console.h
// The chief header of the console library: value rendering and line output,
// token input from standard input, file scanning, and UTF-8 decoding.
#ifndef CONSOLE_CONSOLE_H
#define CONSOLE_CONSOLE_H

#include "console/input.h"  // readTokens, readInteger, ReadStatus
#include "console/output.h" // printLine, formatValue, formatText, printText
#include "console/scan.h"   // FileScanner, ScanMode, splitFields, OwnedFile
#include "console/utf8.h"   // decodeUtf8, isWhiteSpace

#endif // CONSOLE_CONSOLE_H
