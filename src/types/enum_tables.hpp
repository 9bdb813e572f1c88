// The seven enumerations as data: class names, docstrings and member names in declared order.
// A member's value is its position in that order, counted from 0 (CandleInterval.Min5 is 1, not
// 5). No Python here: the enumeration classes, the record layouts and the test-support module
// read the same tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "types/dotted_texts.hpp"

namespace qirex {

// In registration order; the numeric value indexes kEnumTables.
enum class EnumId : std::uint8_t {
    RunMode,
    TradeKind,
    TradeType,
    TradeSide,
    OrderStatus,
    CandleInterval,
    EventType,
};
inline constexpr std::size_t kEnumCount = 7;

using enum_value_t = std::uint8_t;  // [0, member count of the class)

struct EnumTable {
    std::string_view name;  // the class's __name__
    const char* doc;
    std::span<const std::string_view> members;  // each a whole string literal
};

namespace enum_members {
inline constexpr std::string_view kRunMode[] = {"Backtest", "Simulation", "Live"};
inline constexpr std::string_view kTradeKind[] = {"Spot", "Future"};
inline constexpr std::string_view kTradeType[] = {"Limit", "Market"};
inline constexpr std::string_view kTradeSide[] = {"Long", "Short"};
inline constexpr std::string_view kOrderStatus[] = {"Created", "Submitted", "PartialFilled",
                                                    "Filled",  "Canceled",  "Rejected"};
inline constexpr std::string_view kCandleInterval[] = {"Min1", "Min5", "Min15", "Hour1", "Day1"};
inline constexpr std::string_view kEventType[] = {
    "Initialize", "Start", "Stop",        "Daily",         "Hourly",         "Minutely",
    "Secondly",   "Tick",  "QuoteChange", "AccountChange", "PositionChange", "OrderChange"};
}  // namespace enum_members

inline constexpr std::array<EnumTable, kEnumCount> kEnumTables{{
    {"RunMode", "运行模式", enum_members::kRunMode},
    {"TradeKind", "交易品种", enum_members::kTradeKind},
    {"TradeType", "交易类型", enum_members::kTradeType},
    {"TradeSide", "交易方向", enum_members::kTradeSide},
    {"OrderStatus", "订单状态", enum_members::kOrderStatus},
    {"CandleInterval", "K线周期", enum_members::kCandleInterval},
    {"EventType", "事件类型", enum_members::kEventType},
}};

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
