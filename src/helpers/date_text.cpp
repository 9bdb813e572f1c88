// str_to_date(s) and date_to_str(d): RFC 3339 text to a UTC datetime and back. The text work is
// the pure reader and writer of rfc3339.hpp; this file only converts at the Python boundary.
#include "conversions.hpp"
#include "core/rfc3339.hpp"
#include "helpers/datetime_interchange.hpp"
#include "helpers/functions.hpp"

namespace qirex {

PyResult StrToDate::call(const ArgumentSlots<1>& args) {
    auto text = for_argument("s", to_utf8(args[0]));
    if (!text) return unexpected(std::move(text).error());
    auto instant = parse_rfc3339(*text);
    if (!instant) return unexpected(general_failure(message(instant.error())));
    return to_py_datetime(*instant);
}

PyResult DateToStr::call(const ArgumentSlots<1>& args) {
    auto instant = for_argument("d", from_py_datetime(args[0]));
    if (!instant) return unexpected(std::move(instant).error());
    char buffer[kMaxFormattedLength];
    const std::size_t size = format_rfc3339(*instant, buffer);
    if (size == 0) {
        // The writer refuses what no text can hold (a year outside 0..9999, say).
        return unexpected(ModuleError::lazy(PyExc_ValueError, "invalid or out-of-range date"));
    }
    return ascii_str(buffer, size);
}

}  // namespace qirex
