/*
 * Compares the argument-error texts of the bindings with whole expected strings, so that any
 * change of wording, quoting or plural shows up as a failure. The count, duplicate and
 * unknown-keyword messages are checked by direct calls. The missing-argument message is checked by
 * a parameterised test, whose cases each mark the parameters that were filled.
 */
#include "core/binding_messages.hpp"

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>

namespace qirex {
namespace {

TEST(BindingMessages, TooManyPositional) {
    EXPECT_EQ(too_many_positional_message("safe_float", 2, 3),
              "safe_float() takes 2 positional arguments but 3 were given");
    // "arguments" stays plural for a single parameter; "was" follows a single argument.
    EXPECT_EQ(too_many_positional_message("truncate_to_day", 1, 2),
              "truncate_to_day() takes 1 positional arguments but 2 were given");
    // The verb follows the number given, 1, and not the number taken, 0.
    EXPECT_EQ(too_many_positional_message("f", 0, 1),
              "f() takes 0 positional arguments but 1 was given");
}

TEST(BindingMessages, KeywordProblems) {
    EXPECT_EQ(multiple_values_message("safe_float", "value"),
              "safe_float() got multiple values for argument 'value'");
    EXPECT_EQ(unexpected_keyword_message("str_to_date", "text"),
              "str_to_date() got an unexpected keyword argument 'text'");
}

struct MissingCase {
    std::array<bool, 4> filled;
    const char* expected;
};

// Shown when a case fails: which slots were filled, as in "+-++".
void PrintTo(const MissingCase& c, std::ostream* os) {
    for (const bool filled : c.filled) *os << (filled ? '+' : '-');
}

class MissingArguments : public ::testing::TestWithParam<MissingCase> {};

TEST_P(MissingArguments, ListsTheEmptySlotsInParameterOrder) {
    static constexpr std::array<std::string_view, 4> kNames = {"a", "b", "c", "d"};
    const MissingCase& c = GetParam();
    // One size serves both pointers, so the names and the flags must have the same length, here 4.
    EXPECT_EQ(missing_arguments_message("f", kNames.data(), c.filled.data(), kNames.size()),
              c.expected);
}

// The cases cover each way of joining names: one stands alone, two take "and" without a comma, and
// three or more take commas with one before "and" as well.
INSTANTIATE_TEST_SUITE_P(
    Lists, MissingArguments,
    ::testing::Values(
        MissingCase{{true, false, true, true}, "f() missing 1 required positional argument: 'b'"},
        MissingCase{{false, true, true, false},
                    "f() missing 2 required positional arguments: 'a' and 'd'"},
        MissingCase{{false, false, true, false},
                    "f() missing 3 required positional arguments: 'a', 'b', and 'd'"},
        MissingCase{{false, false, false, false},
                    "f() missing 4 required positional arguments: 'a', 'b', 'c', and 'd'"}));

}  // namespace
}  // namespace qirex
