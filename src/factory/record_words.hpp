// A record's fields as 8-byte words: the form in which a record made from C crosses to the Python
// that makes records on PyPy (src/pypy/makers.py), which reads the words through cffi. One word
// per field in declared order, two for a text (the address of its UTF-8 bytes, still the
// caller's, and their size); a float as its bits, a date packed as the core packs it
// (core/packed_datetime.hpp), an enumeration as its value. Every field is checked first
// (c_values.hpp), so the words hold only what a record can hold.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/packed_datetime.hpp"
#include "factory/c_api.hpp"
#include "factory/c_values.hpp"

namespace qirex::factory {

template <class Value>
inline constexpr std::size_t kWordsOf = std::is_same_v<Value, Utf8Text> ? 2 : 1;

// Where each field's first word lies, in declared order.
template <RecordId Id>
inline constexpr auto kWordOffsets = std::apply(
    [](const auto&... field) {
        std::array<std::size_t, sizeof...(field)> offsets{};
        std::size_t next = 0;
        std::size_t i = 0;
        ((offsets[i++] = next,
          next += kWordsOf<typename std::remove_cvref_t<decltype(field)>::Value>),
         ...);
        return offsets;
    },
    CRecord<Id>::kTable.fields);

template <RecordId Id>
inline constexpr std::size_t kWordCount = std::apply(
    [](const auto&... field) {
        return (std::size_t{0} + ... +
                kWordsOf<typename std::remove_cvref_t<decltype(field)>::Value>);
    },
    CRecord<Id>::kTable.fields);

// The largest record's words.
inline constexpr std::size_t kMaxWordCount = [] {
    std::size_t most = 0;
#define QIREX_WORD_COUNT(Name) most = std::max(most, kWordCount<RecordId::Name>);
    QIREX_RECORDS(QIREX_WORD_COUNT)
#undef QIREX_WORD_COUNT
    return most;
}();

inline void store_words(double value, std::int64_t* words) noexcept {
    words[0] = std::bit_cast<std::int64_t>(value);
}

inline void store_words(std::int64_t value, std::int64_t* words) noexcept {
    words[0] = value;
}

inline void store_words(std::int32_t value, std::int64_t* words) noexcept {
    words[0] = value;
}

inline void store_words(std::string_view text, std::int64_t* words) noexcept {
    words[0] = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(text.data()));
    words[1] = static_cast<std::int64_t>(text.size());
}

template <EnumId E>
void store_words(EnumValue<E> value, std::int64_t* words) noexcept {
    words[0] = value.value;
}

// A leap second keeps its extra second in the microsecond (pack_instant).
inline void store_words(const UtcDateTime& t, std::int64_t* words) noexcept {
    words[0] = pack_instant(t);
}

// Fills `words` (kWordCount<Id> of them) from the C struct, every field checked without the
// interpreter (check_c_field, its times by way of `last` when given): true when every field
// passed; else false at the first field refused, after `refused(field, member, fault)`.
template <RecordId Id, class Refused>
bool store_checked(const typename CRecord<Id>::Struct& c, std::int64_t* words, Refused&& refused,
                   LastDay* last = nullptr) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        const auto store_one = [&](const auto& field, const auto& member, std::size_t offset) {
            auto checked = check_c_field(field, member, last);
            if (!checked) [[unlikely]] {
                refused(field, member, checked.error());
                return false;
            }
            store_words(*checked, words + offset);
            return true;
        };
        return (store_one(std::get<I>(CRecord<Id>::kTable.fields),
                          c.*std::get<I>(CRecord<Id>::kMembers), kWordOffsets<Id>[I]) &&
                ...);
    }
    (std::make_index_sequence<std::tuple_size_v<decltype(CRecord<Id>::kMembers)>>());
}

// Fills `words` (kWordCount<Id> of them) from the C struct, every field checked. The first
// failing field ends it, its error prefixed with the field as field_shown names it (the record's
// `position` in its source, if any, in front).
template <RecordId Id>
Status to_words(const typename CRecord<Id>::Struct& c, std::int64_t* words,
                std::int64_t position = kNoPosition) {
    std::optional<ModuleError> failure;
    const bool stored =
        store_checked<Id>(c, words, [&](const auto& field, const auto& member, CFault fault) {
            const std::string name = field_shown(field.name, position);
            failure.emplace(field_error(name, c_fault_error(field, name, member, fault)));
        });
    if (!stored) return unexpected(std::move(*failure));
    return {};
}

// Checks the `count` records at `records` and stores their words at `words`, kWordCount<Id> a
// record: how many records, from the first, passed every check (to_words gives the error of the
// next one). Makes no Python object: it runs without the interpreter lock.
template <RecordId Id>
std::int64_t store_batch(const typename CRecord<Id>::Struct* records, std::int64_t count,
                         std::int64_t* words) noexcept {
    const auto ignore = [](const auto&, const auto&, CFault) noexcept {};
    LastDay last;
    for (std::int64_t i = 0; i < count; ++i) {
        if (!store_checked<Id>(records[i], words + i * std::int64_t{kWordCount<Id>}, ignore,
                               &last)) {
            return i;
        }
    }
    return count;
}

}  // namespace qirex::factory
