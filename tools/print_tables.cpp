// Prints qirex's tables as JSON, read from the tables themselves (src/types/enum_tables.hpp and
// record_tables.hpp, compiled in): each enumeration with its docstring and its members in declared
// order, each record with its docstring and its fields in declared order, each field with its
// docstring, its English gloss and the kind of value its C++ type stores. tools/generate_tables.py
// builds and runs it, and writes everything that repeats the tables from its output. No Python
// here, and nothing but the standard library: it builds in about a second.
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "types/enum_tables.hpp"
#include "types/record_tables.hpp"

namespace qirex {
namespace {

// A JSON string: quotes, backslashes and control characters escaped, other bytes (UTF-8) as
// they are.
void print_string(std::string_view text) {
    std::putchar('"');
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            std::printf("\\%c", c);
        } else if (static_cast<unsigned char>(c) < 0x20) {
            std::printf("\\u%04x", static_cast<unsigned>(c));
        } else {
            std::putchar(c);
        }
    }
    std::putchar('"');
}

// The kind of value a field stores, from its C++ type. A type not listed here does not compile:
// teach it to this file and to tools/generate_tables.py together.
template <class T>
struct ValueKind;
template <EnumId E>
struct ValueKind<EnumValue<E>> {
    static void print() {
        std::printf("\"type\": \"enum\", \"enum\": ");
        print_string(enum_table(E).name);
    }
};
template <>
struct ValueKind<Utf8Text> {
    static void print() { std::printf("\"type\": \"text\""); }
};
template <>
struct ValueKind<UtcDateTime> {
    static void print() { std::printf("\"type\": \"time\""); }
};
template <>
struct ValueKind<double> {
    static void print() { std::printf("\"type\": \"float\""); }
};
template <>
struct ValueKind<std::int64_t> {
    static void print() { std::printf("\"type\": \"int\", \"bits\": 64"); }
};
template <>
struct ValueKind<std::int32_t> {
    static void print() { std::printf("\"type\": \"int\", \"bits\": 32"); }
};

void print_enumerations() {
    std::printf("  \"enumerations\": [\n");
    for (std::size_t i = 0; i < kEnumCount; ++i) {
        const EnumTable& table = kEnumTables[i];
        std::printf("    {\"name\": ");
        print_string(table.name);
        std::printf(", \"doc\": ");
        print_string(table.doc);
        std::printf(", \"members\": [");
        for (std::size_t m = 0; m < table.members.size(); ++m) {
            if (m > 0) std::printf(", ");
            print_string(table.members[m]);
        }
        std::printf("]}%s\n", i + 1 < kEnumCount ? "," : "");
    }
    std::printf("  ],\n");
}

template <const auto& Table>
void print_record(bool last) {
    std::printf("    {\"name\": ");
    print_string(Table.name);
    std::printf(", \"doc\": ");
    print_string(Table.doc);
    std::printf(", \"fields\": [\n");
    std::size_t index = 0;
    std::apply(
        [&](const auto&... field) {
            const auto print_field = [&](const auto& f) {
                std::printf("      {\"name\": ");
                print_string(f.name);
                std::printf(", \"doc\": ");
                print_string(f.doc);
                std::printf(", \"gloss\": ");
                print_string(f.gloss);
                std::printf(", ");
                ValueKind<typename std::remove_cvref_t<decltype(f)>::Value>::print();
                ++index;
                std::printf("}%s\n", index < sizeof...(field) ? "," : "");
            };
            (print_field(field), ...);
        },
        Table.fields);
    std::printf("    ]}%s\n", last ? "" : ",");
}

}  // namespace
}  // namespace qirex

int main() {
    std::printf("{\n");
    qirex::print_enumerations();
    std::printf("  \"records\": [\n");
    std::size_t printed = 0;
#define QIREX_PRINT_RECORD(Name) \
    qirex::print_record<qirex::k##Name##Table>(++printed == qirex::kRecordCount);
    QIREX_RECORDS(QIREX_PRINT_RECORD)
#undef QIREX_PRINT_RECORD
    std::printf("  ]\n}\n");
    return 0;
}
