// The seven enumerations as data: class names, docstrings and member names in declared order.
// A member's value is its position in that order, counted from 0 (CandleInterval.Min5 is 1, not
// 5). No Python here: the enumeration classes, the record layouts, the test-support module and
// tools/generate_tables.py (the stubs, the header's constants, the Rust crate's members, the
// README's table of members) read the same tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "types/dotted_texts.hpp"

namespace qirex {

// The one table of the enumerations, in registration order: X(Name, docstring, members...).
// Everything else (EnumId, kEnumTables, the classes, the module's registration order and
// __all__) is derived from it; adding an enumeration means adding its row here.
// clang-format off
#define QIREX_ENUMERATIONS(X)                                                                      \
    X(RunMode, "运行模式", "Backtest", "Simulation", "Live")                                       \
    X(TradeKind, "交易品种", "Spot", "Future")                                                     \
    X(TradeType, "交易类型", "Limit", "Market")                                                    \
    X(TradeSide, "交易方向", "Long", "Short")                                                      \
    X(OrderStatus, "订单状态", "Created", "Submitted", "PartialFilled", "Filled", "Canceled",      \
      "Rejected")                                                                                  \
    X(CandleInterval, "K线周期", "Min1", "Min5", "Min15", "Hour1", "Day1")                         \
    X(EventType, "事件类型", "Initialize", "Start", "Stop", "Daily", "Hourly", "Minutely",         \
      "Secondly", "Tick", "QuoteChange", "AccountChange", "PositionChange", "OrderChange")
// clang-format on

// The numeric value indexes kEnumTables.
enum class EnumId : std::uint8_t {
#define QIREX_ENUM_ID(Name, ...) Name,
    QIREX_ENUMERATIONS(QIREX_ENUM_ID)
#undef QIREX_ENUM_ID
};

using enum_value_t = std::uint8_t;  // [0, member count of the class)

struct EnumTable {
    std::string_view name;  // the class's __name__
    const char* doc;
    std::span<const std::string_view> members;  // each a whole string literal
};

namespace enum_members {
#define QIREX_ENUM_MEMBERS(Name, Doc, ...) \
    inline constexpr std::string_view k##Name[] = {__VA_ARGS__};
QIREX_ENUMERATIONS(QIREX_ENUM_MEMBERS)
#undef QIREX_ENUM_MEMBERS
}  // namespace enum_members

inline constexpr std::array kEnumTables{
#define QIREX_ENUM_TABLE(Name, Doc, ...) EnumTable{#Name, Doc, enum_members::k##Name},
    QIREX_ENUMERATIONS(QIREX_ENUM_TABLE)
#undef QIREX_ENUM_TABLE
};
inline constexpr std::size_t kEnumCount = kEnumTables.size();

constexpr const EnumTable& enum_table(EnumId id) {
    return kEnumTables[static_cast<std::size_t>(id)];
}

constexpr std::size_t member_count(EnumId id) {
    return enum_table(id).members.size();
}

// What a record field stores for a value of enumeration E. Invariant: value < member_count(E).
template <EnumId E>
struct EnumValue {
    static constexpr EnumId kEnum = E;
    enum_value_t value;
};

// ---- Compile-time texts: "Class.Member" for every member, "builtins.Class" for every class.

inline constexpr std::size_t kMemberTotal = [] {
    std::size_t n = 0;
    for (const EnumTable& t : kEnumTables) n += t.members.size();
    return n;
}();

// Index of each class's first member in the flattened member order.
inline constexpr std::array<std::size_t, kEnumCount> kFirstMember = [] {
    std::array<std::size_t, kEnumCount> first{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < kEnumCount; ++i) {
        first[i] = n;
        n += kEnumTables[i].members.size();
    }
    return first;
}();

inline constexpr std::array<DottedPair, kMemberTotal> kMemberPairs = [] {
    std::array<DottedPair, kMemberTotal> pairs{};
    std::size_t n = 0;
    for (const EnumTable& t : kEnumTables) {
        for (std::string_view m : t.members) pairs[n++] = {t.name, m};
    }
    return pairs;
}();

inline constexpr auto kMemberReprs =
    join_dotted<dotted_bytes(kMemberPairs), kMemberTotal>(kMemberPairs);

// "OrderStatus.PartialFilled". Precondition: value < member_count(id).
constexpr std::string_view member_repr(EnumId id, enum_value_t value) {
    return kMemberReprs.view(kFirstMember[static_cast<std::size_t>(id)] + value);
}

static_assert(member_repr(EnumId::OrderStatus, 2) == "OrderStatus.PartialFilled");
static_assert(member_repr(EnumId::EventType, 11) == "EventType.OrderChange");
static_assert([] {
    for (const EnumTable& t : kEnumTables) {
        // Member values must fit enum_value_t; member names go to PyObject_SetAttrString.
        if (t.members.size() > 256) return false;
        for (std::string_view m : t.members) {
            if (!is_nul_terminated(m)) return false;
        }
    }
    return true;
}());

}  // namespace qirex
