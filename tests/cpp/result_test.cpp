#include "core/result.hpp"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace qirex
