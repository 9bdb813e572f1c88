// The names and docstrings of qirex_factory's makers (new_pair, new_candle, new_order,
// new_position), built at compile time from the record tables. A docstring gives the signature
// that inspect reads, then every field in declared order with its type, its docstring and what it
// takes, then the errors. Each field's text follows from its C++ type, so a field added to a table
// is documented with it. No Python here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "types/dotted_texts.hpp"
#include "types/enum_tables.hpp"
#include "types/record_tables.hpp"

namespace qirex::factory {

// "new_" and the class name in snake case: "Pair" -> "new_pair", "OrderBook" -> "new_order_book".
constexpr std::size_t maker_name_size(std::string_view class_name) {
    std::size_t size = 4;
    for (std::size_t i = 0; i < class_name.size(); ++i) {
        const char c = class_name[i];
        size += (i > 0 && c >= 'A' && c <= 'Z') ? 2 : 1;
    }
    return size;
}

inline constexpr std::size_t kMakerNamesBytes = [] {
    std::size_t total = 0;
    for (std::string_view name : kRecordNames) total += maker_name_size(name) + 1;
    return total;
}();

// The makers' names, in RecordId order, each followed by a NUL byte.
inline constexpr auto kMakerNames = [] {
    DottedTexts<kMakerNamesBytes, kRecordCount> out;
    std::size_t at = 0;
    for (std::size_t r = 0; r < kRecordCount; ++r) {
        out.offsets[r] = static_cast<std::uint32_t>(at);
        for (char c : std::string_view("new_")) out.bytes[at++] = c;
        const std::string_view name = kRecordNames[r];
        for (std::size_t i = 0; i < name.size(); ++i) {
            const char c = name[i];
            const bool upper = c >= 'A' && c <= 'Z';
            if (upper && i > 0) out.bytes[at++] = '_';
            out.bytes[at++] = upper ? static_cast<char>(c - 'A' + 'a') : c;
        }
        out.sizes[r] = static_cast<std::uint32_t>(at - out.offsets[r]);
        out.bytes[at++] = '\0';
    }
    return out;
}();

static_assert(kMakerNames.view(static_cast<std::size_t>(RecordId::Pair)) == "new_pair");
static_assert(kMakerNames.view(static_cast<std::size_t>(RecordId::Position)) == "new_position");

// Writes into `out` when it is given, else only counts: one walk sizes a text, the next fills it.
class DocWriter {
public:
    constexpr DocWriter() = default;
    constexpr explicit DocWriter(char* out) : out_(out) {}

    constexpr void put(std::string_view text) {
        for (char c : text) {
            if (out_ != nullptr) out_[size_] = c;
            ++size_;
        }
    }
    constexpr void put_number(std::size_t n) {
        char digits[20] = {};
        std::size_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n != 0);
        while (count > 0) put(std::string_view(&digits[--count], 1));
    }
    constexpr std::size_t size() const { return size_; }

private:
    char* out_ = nullptr;
    std::size_t size_ = 0;
};

// How the makers read each kind of value, once after the fields.
inline constexpr std::string_view kMakerRules =
    "A real number is a float or an int, read by its own value (subclasses too: bool,\n"
    "IntEnum members, numpy.float64; never through a __float__ or __index__ they\n"
    "override), or any other object through its __float__, else its __index__\n"
    "(Decimal, Fraction, numpy.float32, numpy.int64); text is refused, though float()\n"
    "would parse it. An int field takes an int, by its own value, or an object with\n"
    "__index__. An enumeration field takes a member of its class or an int (bool and int\n"
    "subclasses by their own value, never through __int__). A str holding a lone\n"
    "surrogate has no UTF-8 form. A datetime in another zone is refused, never converted.\n"
    "\n"
    "An error names the field in front: TypeError for a value of the wrong type,\n"
    "ValueError or OverflowError for one the record cannot hold, UnicodeEncodeError (in\n"
    "its reason) for a str without a UTF-8 form. MemoryError when memory runs out.";

template <class Value>
struct IsEnumValue : std::false_type {};
template <EnumId E>
struct IsEnumValue<EnumValue<E>> : std::true_type {};

// "<name>: <type>\n    <doc>: <what it takes>\n" for a field whose record stores a `Value`.
template <class Value>
constexpr void write_field(DocWriter& w, std::string_view name, std::string_view doc) {
    w.put(name);
    w.put(": ");
    if constexpr (IsEnumValue<Value>::value) {
        const EnumTable& table = enum_table(Value::kEnum);
        w.put(table.name);
        w.put(" | int\n    ");
        w.put(doc);
        w.put(": a member of ");
        w.put(table.name);
        w.put(" or its int value, 0 to ");
        w.put_number(member_count(Value::kEnum) - 1);
    } else if constexpr (std::is_same_v<Value, Utf8Text>) {
        w.put("str\n    ");
        w.put(doc);
        w.put(": a str");
    } else if constexpr (std::is_same_v<Value, double>) {
        w.put("float\n    ");
        w.put(doc);
        w.put(": a real number");
    } else if constexpr (std::is_same_v<Value, std::int64_t>) {
        w.put("int\n    ");
        w.put(doc);
        w.put(": an int, -2**63 to 2**63 - 1");
    } else if constexpr (std::is_same_v<Value, std::int32_t>) {
        w.put("int\n    ");
        w.put(doc);
        w.put(": an int, -2**31 to 2**31 - 1");
    } else {
        static_assert(std::is_same_v<Value, UtcDateTime>, "every kind of field is documented");
        w.put("datetime\n    ");
        w.put(doc);
        w.put(": an aware datetime in datetime.timezone.utc");
    }
    w.put("\n");
}

// The whole docstring of the maker `maker` of the record of `Table`.
template <const auto& Table>
constexpr void write_maker_doc(DocWriter& w, std::string_view maker) {
    w.put(maker);
    w.put("(");
    std::apply(
        [&](const auto&... field) {
            bool first = true;
            ((w.put(first ? "" : ", "), w.put(field.name), first = false), ...);
        },
        Table.fields);
    w.put(")\n--\n\nA new qirex.");
    w.put(Table.name);
    w.put(" (");
    w.put(Table.doc);
    w.put("). Every field is required, by keyword or by position in this\norder:\n\n");
    std::apply(
        [&](const auto&... field) {
            (write_field<typename std::remove_cvref_t<decltype(field)>::Value>(w, field.name,
                                                                               field.doc),
             ...);
        },
        Table.fields);
    w.put("\n");
    w.put(kMakerRules);
}

// The docstring of the maker of record `Id`, whose table is `Table`: a NUL-terminated array of
// static storage.
template <const auto& Table, RecordId Id>
inline constexpr auto kMakerDoc = [] {
    constexpr std::size_t size = [] {
        DocWriter count;
        write_maker_doc<Table>(count, kMakerNames.view(static_cast<std::size_t>(Id)));
        return count.size();
    }();
    std::array<char, size + 1> text{};
    DocWriter fill(text.data());
    write_maker_doc<Table>(fill, kMakerNames.view(static_cast<std::size_t>(Id)));
    return text;
}();

}  // namespace qirex::factory
