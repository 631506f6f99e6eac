#include "console/input.h"

namespace console::detail {
ReadStatus readTokensFrom(int, std::span<std::string *const>) { return ReadStatus::endOfInput; }
ReadStatus readIntegerFrom(int, std::int64_t &) { return ReadStatus::endOfInput; }
} // namespace console::detail
