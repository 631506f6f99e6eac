#include "console/scan.h"

namespace console {
FileScanner::FileScanner(int fd, ScanMode mode) : fd_(fd), mode_(mode) {}
FileScanner::~FileScanner() = default;
bool FileScanner::nextPiece(std::string &) { return false; }
bool FileScanner::nextPiece(std::string_view &) { return false; }
std::vector<std::string> splitFields(std::string_view) { return {}; }
void splitFields(std::string_view, std::vector<std::string_view> &words) { words.clear(); }
} // namespace console
