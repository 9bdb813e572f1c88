// find_utf8_fault against what Python's "utf-8" codec reports for the same bytes (start, end and
// reason of its UnicodeDecodeError, checked with CPython 3.11).
#include "core/utf8.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace qirex {
namespace {

struct Case {
    std::string_view bytes;
    std::optional<Utf8Fault> fault;
};

using namespace std::string_view_literals;

const Case kCases[] = {
    {""sv, std::nullopt},
    {"a\0b"sv, std::nullopt},                                  // NUL is text
    {"\x7f\xc2\x80\xdf\xbf"sv, std::nullopt},                  // U+007F, U+0080, U+07FF
    {"\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80"sv, std::nullopt},  // U+0800, U+D7FF, U+E000
    {"\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"sv, std::nullopt},      // U+10000, U+10FFFF
    {"ab\xff"sv, Utf8Fault{2, 3, "invalid start byte"}},
    {"\x80"sv, Utf8Fault{0, 1, "invalid start byte"}},
    {"\xc0\x80"sv, Utf8Fault{0, 1, "invalid start byte"}},  // overlong NUL
    {"\xc1\xbf"sv, Utf8Fault{0, 1, "invalid start byte"}},
    {"\xf5\x80\x80\x80"sv, Utf8Fault{0, 1, "invalid start byte"}},
    {"\xe0\x9f\xbf"sv, Utf8Fault{0, 1, "invalid continuation byte"}},  // overlong
    {"\xed\xa0\x80"sv, Utf8Fault{0, 1, "invalid continuation byte"}},  // surrogate
    {"\xf0\x8f\xbf\xbf"sv, Utf8Fault{0, 1, "invalid continuation byte"}},
    {"\xf4\x90\x80\x80"sv, Utf8Fault{0, 1, "invalid continuation byte"}},  // above U+10FFFF
    {"x\xe8\xae"
     "A"sv,
     Utf8Fault{1, 3, "invalid continuation byte"}},
    {"\xf0\x9f\x9a"
     "A"sv,
     Utf8Fault{0, 3, "invalid continuation byte"}},
    {"\xe8\xae"sv, Utf8Fault{0, 2, "unexpected end of data"}},
    {"\xf0\x9f\x9a"sv, Utf8Fault{0, 3, "unexpected end of data"}},
    {"\xc3"sv, Utf8Fault{0, 1, "unexpected end of data"}},
};

TEST(Utf8, FaultsAreThoseOfPythonsDecoder) {
    for (const Case& c : kCases) {
        EXPECT_EQ(find_utf8_fault(c.bytes), c.fault) << testing::PrintToString(c.bytes);
    }
}

}  // namespace
}  // namespace qirex
