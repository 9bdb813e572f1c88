// str_to_date(s) and date_to_str(d): RFC 3339 text to a UTC datetime and back (rules::str_to_date
// and rules::date_to_str); this file only converts at the Python boundary.
#include "conversions.hpp"
#include "core/date_functions.hpp"
#include "core/rfc3339.hpp"
#include "helpers/datetime_interchange.hpp"
#include "helpers/functions.hpp"
#include "helpers/results.hpp"
#include "py_str.hpp"

namespace qirex {

namespace {

// str_to_date for every argument: the conversion, then the reader's first failing check.
[[gnu::noinline]] PyResult str_to_date_general(PyObject* s) {
    auto text = for_argument("s", to_utf8(s));
    if (!text) return unexpected(std::move(text).error());
    return rules::str_to_date(*text, PyResults{});
}

}  // namespace

[[gnu::always_inline]] inline PyResult StrToDate::call(const ArgumentSlots<1>& args) {
    // The common case: a compact ASCII str, its own UTF-8 form.
    if (std::string_view text; ascii_text(args[0], text)) [[likely]] {
        return rules::str_to_date(text, PyResults{});
    }
    return str_to_date_general(args[0]);
}

namespace {

// date_to_str for every argument: the checks in their order, with their errors.
[[gnu::noinline]] PyResult date_to_str_general(PyObject* d) {
    auto instant = for_argument("d", from_py_datetime(d));
    if (!instant) return unexpected(std::move(instant).error());
    char buffer[kMaxFormattedLength];
    const auto size = rules::date_to_str(*instant, buffer);
    if (!size) return PyResults::failure(size.error());
    return ascii_str(buffer, *size);
}

}  // namespace

[[gnu::always_inline]] inline PyResult DateToStr::call(const ArgumentSlots<1>& args) {
    PyObject* const d = args[0];
#ifndef PYPY_VERSION
    // The common case: the fields go straight from the datetime's struct into the new str, by
    // the writer of rules::date_to_str without its checks, which is_ordinary_utc has made. They
    // are read again after the allocation, which keeps only two values alive across it.
    if (is_ordinary_utc(d)) [[likely]] {
        const auto size = rfc3339_length(civil_fields(d).microsecond);
        PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(size), 127);
        if (text == nullptr) [[unlikely]] {
            return unexpected(api_call_failed());
        }
        write_rfc3339(civil_fields(d), ascii_chars(text));
        return PyRef::steal(text);
    }
#endif
    return date_to_str_general(d);
}

template PyObject* fastcall_frame<StrToDate>(PyObject*, PyObject* const*, Py_ssize_t,
                                             PyObject*) noexcept;
template PyObject* fastcall_frame<DateToStr>(PyObject*, PyObject* const*, Py_ssize_t,
                                             PyObject*) noexcept;

}  // namespace qirex
