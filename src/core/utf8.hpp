// Strict UTF-8 validation, as Python's "utf-8" codec decodes: no overlong forms, no surrogates
// (U+D800 to U+DFFF), nothing above U+10FFFF. NUL bytes are valid text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qirex {

// Where and why a text is not UTF-8: the bytes [start, end) that Python's decoder would report, and
// its reason text.
struct Utf8Fault {
    std::size_t start;
    std::size_t end;
    std::string_view reason;  // "invalid start byte", "invalid continuation byte",
                              // "unexpected end of data"
    friend constexpr bool operator==(const Utf8Fault&, const Utf8Fault&) = default;
};

// Absent when `text` is valid UTF-8; else its first fault.
constexpr std::optional<Utf8Fault> find_utf8_fault(std::string_view text) noexcept {
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The sequence length and the range of its second byte (the rest are 0x80 to 0xBF).
        std::size_t length = 0;
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
            if (lead == 0xED) high = 0x9F;  // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;   // overlong below U+10000
            if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
        } else {
            return Utf8Fault{i, i + 1, "invalid start byte"};
        }
        for (std::size_t k = 1; k < length; ++k) {
            if (i + k >= n) return Utf8Fault{i, n, "unexpected end of data"};
            const auto byte = static_cast<std::uint8_t>(text[i + k]);
            const bool ok = k == 1 ? (byte >= low && byte <= high) : (byte >= 0x80 && byte <= 0xBF);
            if (!ok) return Utf8Fault{i, i + k, "invalid continuation byte"};
        }
        i += length;
    }
    return std::nullopt;
}

static_assert(!find_utf8_fault("plain \0 text"));
static_assert(!find_utf8_fault("\xe8\xae\xa2\xe5\x8d\x95\xf0\x9f\x9a\x80"));  // 订单🚀
static_assert(find_utf8_fault("ab\xff") == Utf8Fault{2, 3, "invalid start byte"});
static_assert(find_utf8_fault("\xed\xa0\x80") == Utf8Fault{0, 1, "invalid continuation byte"});
static_assert(find_utf8_fault("\xe8\xae") == Utf8Fault{0, 2, "unexpected end of data"});

}  // namespace qirex
