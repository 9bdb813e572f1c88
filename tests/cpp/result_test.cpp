#include "core/result.hpp"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace qirex {
namespace {

Expected<std::string, int> value_of(bool succeed) {
    if (succeed) return std::string("text");
    return unexpected(7);
}

Expected<void, int> succeeded() {
    return {};
}

TEST(Expected, HoldsTheValueOrTheError) {
    auto good = value_of(true);
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(*good, "text");
    EXPECT_EQ(good->size(), 4u);
    auto bad = value_of(false);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), 7);
    // Moving keeps the side.
    Expected<std::string, int> moved(std::move(good));
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(std::move(moved).operator*(), "text");
    EXPECT_TRUE(succeeded().has_value());
}

// The accessors' preconditions are asserted in debug builds; each violation is run in a child
// process, since it aborts.
TEST(ExpectedDeathTest, AccessorsCheckTheirSide) {
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are compiled out of release builds; `make sanitize` runs this";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto bad = value_of(false);
            (void)*bad;
        },
        "has_value_");
    EXPECT_DEATH(
        {
            auto bad = value_of(false);
            (void)bad->size();
        },
        "has_value_");
    EXPECT_DEATH(
        {
            auto good = value_of(true);
            (void)good.error();
        },
        "!has_value_");
    EXPECT_DEATH((void)succeeded().error(), "!has_value_");
#endif
}

// A value type with a state no valid value has: an Expected of it keeps its error in that state
// and is no larger than the value.
struct Percent {
    int value;  // [0, 100]; -1 - error otherwise
    friend bool operator==(const Percent&, const Percent&) = default;
};

}  // namespace

template <>
struct ValueNiche<Percent, unsigned char> {
    static constexpr Percent with_error(unsigned char error) noexcept { return {-1 - error}; }
    static constexpr bool holds_error(const Percent& p) noexcept { return p.value < 0; }
    static constexpr unsigned char error(const Percent& p) noexcept {
        return static_cast<unsigned char>(-1 - p.value);
    }
};

namespace {

static_assert(sizeof(Expected<Percent, unsigned char>) == sizeof(Percent));
static_assert(std::is_trivially_copyable_v<Expected<Percent, unsigned char>>);
static_assert(sizeof(Expected<std::string, int>) > sizeof(std::string));

Expected<Percent, unsigned char> percent_of(int value) {
    if (value < 0 || value > 100) return unexpected(static_cast<unsigned char>(value < 0 ? 1 : 2));
    return Percent{value};
}

TEST(ExpectedInValueNiche, HoldsTheValueOrTheError) {
    for (const int value : {0, 1, 50, 100}) {
        const auto good = percent_of(value);
        ASSERT_TRUE(good.has_value()) << value;
        EXPECT_EQ(*good, Percent{value});
        EXPECT_EQ(good->value, value);
    }
    const auto low = percent_of(-5);
    ASSERT_FALSE(low.has_value());
    EXPECT_EQ(low.error(), 1);
    const auto high = percent_of(101);
    ASSERT_FALSE(high.has_value());
    EXPECT_EQ(high.error(), 2);
    // Every error value survives the round trip through the niche.
    for (unsigned e = 0; e <= 255; ++e) {
        const Expected<Percent, unsigned char> bad = unexpected(static_cast<unsigned char>(e));
        ASSERT_FALSE(bad.has_value()) << e;
        EXPECT_EQ(bad.error(), e);
    }
}

}  // namespace
}  // namespace qirex
