// The interpreter-style messages of argument binding, as plain text. No Python here, so the
// wording (plurals, name lists) is unit-tested on its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qirex {

// "f() takes 2 positional arguments but 3 were given" ("arguments" even for one parameter).
std::string too_many_positional_message(std::string_view function, std::size_t n, long long nargs);
// "f() got multiple values for argument 'p'"
std::string multiple_values_message(std::string_view function, std::string_view parameter);
// "f() got an unexpected keyword argument 'k'"
std::string unexpected_keyword_message(std::string_view function, std::string_view keyword);
// "f() missing 2 required positional arguments: 'a' and 'b'"; names the parameters whose
// `filled` flag is false, in parameter order ('a', 'b', and 'c' for three or more).
std::string missing_arguments_message(std::string_view function, const std::string_view* parameters,
                                      const bool* filled, std::size_t n);

}  // namespace qirex
