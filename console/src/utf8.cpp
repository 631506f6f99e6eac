// The decoder lives in its header so that the scanning loops can inline it;
// these checks pin down its table where it is built.
#include "console/utf8.h"

namespace console {
namespace {
using namespace std::string_view_literals;
static_assert(decodeUtf8("\xC3\xA9"sv, 0).value == 0xE9);
static_assert(decodeUtf8("\xF0\x9F\x98\x80"sv, 0).value == 0x1F600);
static_assert(!decodeUtf8("\xC0\x80"sv, 0).valid);
static_assert(!decodeUtf8("\xED\xA0\x80"sv, 0).valid);
static_assert(!decodeUtf8("\xF4\x90\x80\x80"sv, 0).valid);
static_assert(utf8::whiteSpaceLength("\xE3\x80\x80"sv, 0) == 3);
static_assert(utf8::whiteSpaceLength("\xE2\x80\x8B"sv, 0) == 0);
} // namespace
} // namespace console
