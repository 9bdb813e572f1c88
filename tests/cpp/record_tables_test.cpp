// The record field tables and their text storage, built here without Python: this file compiles
// only while record_tables.hpp and enum_tables.hpp stay free of it.
#include "types/record_tables.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace qirex {
namespace {

TEST(Utf8Text, AllZeroBytesAreTheEmptyText) {
    alignas(Utf8Text) unsigned char storage[sizeof(Utf8Text)];
    std::memset(storage, 0, sizeof storage);
    // What PyPy's object.__new__ leaves in a record's fields.
    const auto* text = std::launder(reinterpret_cast<const Utf8Text*>(storage));
    EXPECT_EQ(text->view(), "");
}

TEST(Utf8Text, KeepsItsBytesAndMovesThem) {
    const std::string original = "泰达币-USDT";
    Utf8Text text(original);
    EXPECT_EQ(text.view(), original);
    EXPECT_NE(text.view().data(), original.data());  // a copy of its own

    Utf8Text moved(std::move(text));
    EXPECT_EQ(moved.view(), original);
    EXPECT_EQ(text.view(), "");  // NOLINT(bugprone-use-after-move): the moved-from state

    Utf8Text other("BTC");
    other = std::move(moved);
    EXPECT_EQ(other.view(), original);
    EXPECT_EQ(Utf8Text("").view(), "");
}

// Every record's attributes: names unique within the class and usable as C strings.
template <const auto& Table>
void expect_distinct_c_names() {
    std::set<std::string_view> seen;
    const auto check = [&](std::string_view name) {
        EXPECT_TRUE(seen.insert(name).second) << Table.name << '.' << name;
        EXPECT_TRUE(is_nul_terminated(name)) << Table.name << '.' << name;
    };
    std::apply([&](const auto&... field) { (check(field.name), ...); }, Table.fields);
    EXPECT_EQ(seen.size(), std::remove_cvref_t<decltype(Table)>::kFieldCount);
}

TEST(RecordTables, FieldNamesAreDistinct) {
#define QIREX_RECORD_CHECK(Name) expect_distinct_c_names<k##Name##Table>();
    QIREX_RECORDS(QIREX_RECORD_CHECK)
#undef QIREX_RECORD_CHECK
}

TEST(RecordTables, ListNamesEachClassOnceInRegistrationOrder) {
    ASSERT_EQ(kRecordCount, 4u);
    EXPECT_EQ(kRecordNames[static_cast<std::size_t>(RecordId::Pair)], "Pair");
    EXPECT_EQ(kRecordNames[static_cast<std::size_t>(RecordId::Position)], "Position");
    const std::set<std::string_view> distinct(kRecordNames.begin(), kRecordNames.end());
    EXPECT_EQ(distinct.size(), kRecordCount);
}

TEST(EnumTables, MemberNamesAreDistinctWithinAClass) {
    for (const EnumTable& table : kEnumTables) {
        const std::set<std::string_view> distinct(table.members.begin(), table.members.end());
        EXPECT_EQ(distinct.size(), table.members.size()) << table.name;
    }
    EXPECT_EQ(kEnumTables[static_cast<std::size_t>(EnumId::CandleInterval)].members[1], "Min5");
}

}  // namespace
}  // namespace qirex
