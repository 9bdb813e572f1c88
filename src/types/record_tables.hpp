// The four record classes as data: their fields' layout (the member that stores each value, whose
// C++ type is the field's type) and their field tables (attribute name, docstring and its English
// gloss, in declared order). No Python here: the record classes (records.cpp), the layout checks
// (records.hpp), the test-support module and tools/generate_tables.py (the stubs, the Rust crate's
// records, the README's table of fields) read the same tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/calendar.hpp"
#include "types/enum_tables.hpp"

namespace qirex {

// The UTF-8 bytes of a text field, owned by the record and released with it. All-zero bytes
// are a valid empty text.
class Utf8Text {
public:
    Utf8Text() noexcept = default;
    // Precondition: `text` is valid UTF-8.
    explicit Utf8Text(std::string_view text)
        : size_(text.size()), data_(text.empty() ? nullptr : new char[text.size()]) {
        if (data_ != nullptr) std::memcpy(data_, text.data(), size_);
    }
    Utf8Text(Utf8Text&& other) noexcept
        : size_(std::exchange(other.size_, 0)), data_(std::exchange(other.data_, nullptr)) {}
    Utf8Text& operator=(Utf8Text&& other) noexcept {
        std::swap(size_, other.size_);
        std::swap(data_, other.data_);
        return *this;
    }
    Utf8Text(const Utf8Text&) = delete;
    Utf8Text& operator=(const Utf8Text&) = delete;
    ~Utf8Text() { delete[] data_; }

    std::string_view view() const noexcept {
        return data_ != nullptr ? std::string_view(data_, size_) : std::string_view();
    }

private:
    std::size_t size_ = 0;
    char* data_ = nullptr;
};

struct PairFields {
    EnumValue<EnumId::TradeKind> kind;
    Utf8Text code;
    Utf8Text base;
    Utf8Text quote;
    double min_volume;
    double min_price;
    double min_amount;
};

struct CandleFields {
    EnumValue<EnumId::TradeKind> kind;
    Utf8Text code;
    EnumValue<EnumId::CandleInterval> interval;
    UtcDateTime open_time;
    UtcDateTime close_time;
    double open;
    double high;
    double low;
    double close;
    double volume;
    double amount;
    std::int64_t trades;
};

struct OrderFields {
    Utf8Text id;
    EnumValue<EnumId::TradeKind> kind;
    EnumValue<EnumId::TradeType> type;
    EnumValue<EnumId::TradeSide> side;
    Utf8Text code;
    EnumValue<EnumId::OrderStatus> status;
    double volume;
    double price;
    double filled_volume;
    double filled_price;
    double fee;
    UtcDateTime create_time;
};

struct PositionFields {
    EnumValue<EnumId::TradeKind> kind;
    Utf8Text code;
    EnumValue<EnumId::TradeSide> side;
    double volume;
    double price;
    std::int32_t leverage;
};

template <class M>
struct MemberTraits;
template <class C, class T>
struct MemberTraits<T C::*> {
    using Record = C;
    using Value = T;
};

// One read-only attribute: `Member` points at the value in the fields struct.
template <auto Member>
struct Field {
    using Value = typename MemberTraits<decltype(Member)>::Value;
    static constexpr auto kMember = Member;
    std::string_view name;  // a whole string literal, so NUL-terminated
    const char* doc;
    // The docstring in English, for the documentation that tools/generate_tables.py writes from
    // these tables (the Rust crate's records); the module never reads it.
    std::string_view gloss;
};

template <class FieldsT, class... F>
struct RecordTable {
    using Fields = FieldsT;
    static constexpr std::size_t kFieldCount = sizeof...(F);
    std::string_view name;
    const char* doc;
    std::tuple<F...> fields;  // in declared order
};

template <class Fields, class... F>
constexpr RecordTable<Fields, F...> record_table(std::string_view name, const char* doc,
                                                 F... fields) {
    return {name, doc, {fields...}};
}

// Attributes of the same name share their docstring across the classes.
inline constexpr const char* kKindDoc = "交易品种";
inline constexpr const char* kCodeDoc = "交易代码";
inline constexpr const char* kSideDoc = "交易方向";

// One field per row, in declared order.
// clang-format off
inline constexpr auto kPairTable = record_table<PairFields>(
    "Pair", "交易对",
    Field<&PairFields::kind>{"kind", kKindDoc, "Spot or future"},
    Field<&PairFields::code>{"code", kCodeDoc,
                             "The code the pair trades under, such as `\"BTCUSDT\"`"},
    Field<&PairFields::base>{"base", "基础货币", "The base currency"},
    Field<&PairFields::quote>{"quote", "计价货币", "The quote currency"},
    Field<&PairFields::min_volume>{"min_volume", "最小下单数量",
                                   "The smallest volume an order may have"},
    Field<&PairFields::min_price>{"min_price", "最小下单价格",
                                  "The smallest price an order may have"},
    Field<&PairFields::min_amount>{"min_amount", "最小下单金额",
                                   "The smallest amount an order may have"});

inline constexpr auto kCandleTable = record_table<CandleFields>(
    "Candle", "K线",
    Field<&CandleFields::kind>{"kind", kKindDoc, "Spot or future"},
    Field<&CandleFields::code>{"code", kCodeDoc, "The code the candle's pair trades under"},
    Field<&CandleFields::interval>{"interval", "K线周期", "The time the candle spans"},
    Field<&CandleFields::open_time>{"open_time", "开盘时间", "When the candle opened"},
    Field<&CandleFields::close_time>{"close_time", "收盘时间", "When the candle closed"},
    Field<&CandleFields::open>{"open", "开盘价", "The opening price"},
    Field<&CandleFields::high>{"high", "最高价", "The highest price"},
    Field<&CandleFields::low>{"low", "最低价", "The lowest price"},
    Field<&CandleFields::close>{"close", "收盘价", "The closing price"},
    Field<&CandleFields::volume>{"volume", "成交量", "The volume traded"},
    Field<&CandleFields::amount>{"amount", "成交额", "The amount traded, volume times price"},
    Field<&CandleFields::trades>{"trades", "交易笔数", "The number of trades"});

inline constexpr auto kOrderTable = record_table<OrderFields>(
    "Order", "订单",
    Field<&OrderFields::id>{"id", "订单ID", "The order's id"},
    Field<&OrderFields::kind>{"kind", kKindDoc, "Spot or future"},
    Field<&OrderFields::type>{"type", "交易类型", "Limit or market"},
    Field<&OrderFields::side>{"side", kSideDoc, "Long or short"},
    Field<&OrderFields::code>{"code", kCodeDoc, "The code of the pair the order trades"},
    Field<&OrderFields::status>{"status", "订单状态", "Where the order stands"},
    Field<&OrderFields::volume>{"volume", "下单数量", "The volume ordered"},
    Field<&OrderFields::price>{"price", "下单价格", "The price ordered"},
    Field<&OrderFields::filled_volume>{"filled_volume", "已成交数量", "The volume filled so far"},
    Field<&OrderFields::filled_price>{"filled_price", "已成交均价",
                                      "The average price of what was filled"},
    Field<&OrderFields::fee>{"fee", "交易手续费", "The fee paid"},
    Field<&OrderFields::create_time>{"create_time", "下单时间", "When the order was placed"});

inline constexpr auto kPositionTable = record_table<PositionFields>(
    "Position", "持仓",
    Field<&PositionFields::kind>{"kind", kKindDoc, "Spot or future"},
    Field<&PositionFields::code>{"code", kCodeDoc, "The code of the pair held"},
    Field<&PositionFields::side>{"side", kSideDoc, "Long or short"},
    Field<&PositionFields::volume>{"volume", "持仓数量", "The volume held"},
    Field<&PositionFields::price>{"price", "持仓均价", "The average price of what is held"},
    Field<&PositionFields::leverage>{"leverage", "杠杆倍率", "The leverage"});
// clang-format on

// The one list of the record classes, in registration order: X(Name) for each `k<Name>Table`
// above. RecordId, the registered classes, their dotted names, the layout checks and the
// test-support module's makers all follow it; adding a record means adding its layout, its table
// and its row here.
#define QIREX_RECORDS(X) X(Pair) X(Candle) X(Order) X(Position)

// The numeric value is the position in QIREX_RECORDS.
enum class RecordId : std::uint8_t {
#define QIREX_RECORD_ID(Name) Name,
    QIREX_RECORDS(QIREX_RECORD_ID)
#undef QIREX_RECORD_ID
};

// The classes' __name__ in registration order.
inline constexpr std::array kRecordNames{
#define QIREX_RECORD_NAME(Name) k##Name##Table.name,
    QIREX_RECORDS(QIREX_RECORD_NAME)
#undef QIREX_RECORD_NAME
};
inline constexpr std::size_t kRecordCount = kRecordNames.size();

#define QIREX_RECORD_NAMED(Name) \
    static_assert(k##Name##Table.name == #Name, "a record's row names its own table");
QIREX_RECORDS(QIREX_RECORD_NAMED)
#undef QIREX_RECORD_NAMED

}  // namespace qirex
