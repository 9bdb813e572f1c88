/*
 * Builds the texts of the argument-binding errors as plain strings, without calling Python. Each
 * message opens with the function's name as made by call_name and then appends its details. The
 * missing-arguments text needs two passes over the slots, since its wording depends on the total.
 */
#include "core/binding_messages.hpp"

namespace qirex {

namespace {
std::string call_name(std::string_view function) {
    std::string s(function);
    s += "()";
    return s;
}
}  // namespace

std::string too_many_positional_message(std::string_view function, std::size_t n, long long nargs) {
    std::string m = call_name(function);
    m += " takes ";
    m += std::to_string(n);
    m += " positional arguments but ";
    m += std::to_string(nargs);
    // The verb follows the number given, not the number accepted: 1 "was given", 0 or 3 "were
    // given".
    m += nargs == 1 ? " was given" : " were given";
    return m;
}

std::string multiple_values_message(std::string_view function, std::string_view parameter) {
    std::string m = call_name(function);
    m += " got multiple values for argument '";
    m += parameter;
    m += '\'';
    return m;
}

std::string unexpected_keyword_message(std::string_view function, std::string_view keyword) {
    std::string m = call_name(function);
    m += " got an unexpected keyword argument '";
    m += keyword;
    m += '\'';
    return m;
}

std::string missing_arguments_message(std::string_view function, const std::string_view* parameters,
                                      const bool* filled, std::size_t n) {
    std::size_t k = 0;
    // Counted before the list is written, because the separators and the plural depend on k. With
    // nothing missing the text would say 0 and end in an empty list, so callers need at least one
    // unfilled slot.
    for (std::size_t p = 0; p < n; ++p) k += filled[p] ? 0 : 1;
    std::string list;
    std::size_t written = 0;
    for (std::size_t p = 0; p < n; ++p) {
        if (filled[p]) continue;
        if (written > 0) {
            if (k == 2) {
                list += " and ";
            } else {
                // With a, b and c missing, written is 1 before b and gives ", ", then 2 before c
                // and gives ", and ": 'a', 'b', and 'c'.
                list += written + 1 == k ? ", and " : ", ";
            }
        }
        list += '\'';
        list += parameters[p];
        list += '\'';
        ++written;
    }
    std::string m = call_name(function);
    m += " missing ";
    m += std::to_string(k);
    m += k == 1 ? " required positional argument: " : " required positional arguments: ";
    m += list;
    return m;
}

}  // namespace qirex
