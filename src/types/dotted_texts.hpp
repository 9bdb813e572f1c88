// Texts of the form "<prefix>.<suffix>" (an enumeration member's repr, a class's dotted type
// name) built at compile time from the class tables, so that nothing is formatted at run time and
// no text is written twice in the source. No Python here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qirex {

struct DottedPair {
    std::string_view prefix;
    std::string_view suffix;
};

// `Count` texts packed into one array, each followed by a NUL byte.
template <std::size_t Bytes, std::size_t Count>
struct DottedTexts {
    std::array<char, Bytes> bytes{};
    std::array<std::uint32_t, Count> offsets{};
    std::array<std::uint32_t, Count> sizes{};

    // Precondition for both: i < Count.
    constexpr std::string_view view(std::size_t i) const {
        return {bytes.data() + offsets[i], sizes[i]};
    }
    constexpr const char* c_str(std::size_t i) const { return bytes.data() + offsets[i]; }
};

constexpr std::size_t dotted_bytes(std::span<const DottedPair> pairs) {
    std::size_t total = 0;
    for (const DottedPair& p : pairs) total += p.prefix.size() + 1 + p.suffix.size() + 1;
    return total;
}

// Precondition: Bytes == dotted_bytes(pairs) and Count == pairs.size().
template <std::size_t Bytes, std::size_t Count>
constexpr DottedTexts<Bytes, Count> join_dotted(std::span<const DottedPair> pairs) {
    DottedTexts<Bytes, Count> out;
    std::size_t at = 0;
    for (std::size_t i = 0; i < Count; ++i) {
        out.offsets[i] = static_cast<std::uint32_t>(at);
        for (char c : pairs[i].prefix) out.bytes[at++] = c;
        out.bytes[at++] = '.';
        for (char c : pairs[i].suffix) out.bytes[at++] = c;
        out.sizes[i] = static_cast<std::uint32_t>(at - out.offsets[i]);
        out.bytes[at++] = '\0';
    }
    return out;
}

// True when `text` views a whole string literal (or another array whose next byte is NUL), so
// that text.data() can be handed to a C API that expects a NUL-terminated string.
constexpr bool is_nul_terminated(std::string_view text) {
    return text.data()[text.size()] == '\0';
}

}  // namespace qirex
