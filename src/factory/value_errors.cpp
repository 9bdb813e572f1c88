/*
 * Words the exceptions for field values that cannot be turned into Python objects. The functions
 * return a ModuleError and leave raising it to the caller. Most format a message for a lazy
 * ValueError; utf8_decode_error instead creates its exception object at once, because that type
 * takes five arguments rather than one text.
 */
#include "factory/value_errors.hpp"

#include <string>

namespace qirex::factory {

std::string field_shown(std::string_view field, std::int64_t position) {
    std::string shown;
    // Position 0 is a real record and gives "record 0: code"; only kNoPosition leaves the bare
    // field name.
    if (position != kNoPosition) {
        shown = "record ";
        shown += std::to_string(position);
        shown += ": ";
    }
    shown += field;
    return shown;
}

ModuleError outside_enum(EnumId id, std::string_view value) {
    std::string message(value);
    message += " is outside the values of ";
    message += enum_table(id).name;
    message += " (0 to ";
    // Values count from 0, so the last is one below the member count: six members show as "0 to
    // 5".
    message += std::to_string(member_count(id) - 1);
    message += ")";
    return ModuleError::lazy(PyExc_ValueError, std::move(message));
}

ModuleError null_text_error(std::size_t size) {
    std::string message = "data is NULL but size is ";
    message += std::to_string(size);
    return ModuleError::lazy(PyExc_ValueError, std::move(message));
}

ModuleError text_size_error(std::size_t size) {
    std::string message = "size ";
    message += std::to_string(size);
    message += " is beyond PY_SSIZE_T_MAX (";
    message += std::to_string(PY_SSIZE_T_MAX);
    message += "): no str holds that many bytes";
    return ModuleError::lazy(PyExc_ValueError, std::move(message));
}

ModuleError utf8_decode_error(std::string_view field, std::string_view bytes,
                              const Utf8Fault& fault) {
    std::string reason(field);
    reason += ": ";
    reason += fault.reason;
    // The explicit length lets the bytes contain NULs. The casts matter because variadic arguments
    // are not converted to the Py_ssize_t that "#" and "n" read.
    PyObject* error = PyObject_CallFunction(PyExc_UnicodeDecodeError, "sy#nns", "utf-8",
                                            bytes.data(), static_cast<Py_ssize_t>(bytes.size()),
                                            static_cast<Py_ssize_t>(fault.start),
                                            static_cast<Py_ssize_t>(fault.end), reason.c_str());
    // If the exception cannot be created, the error that prevented it is returned in its place.
    if (error == nullptr) return fetch_error();
    return ModuleError::fetched(PyRef::borrow(reinterpret_cast<PyObject*>(Py_TYPE(error))),
                                PyRef::steal(error), PyRef());
}

// Serves both ends of the range: 253402300800, the first second of year 10000, gets the same
// wording as a value before year 1.
ModuleError instant_out_of_range(std::int64_t seconds) {
    return ModuleError::lazy(
        PyExc_ValueError,
        std::to_string(seconds) + " seconds since 1970 lie outside the years 1 to 9999");
}

// Names both limits because the number alone does not tell which applied: 1500000000 is refused
// except in the 59th second of a minute.
ModuleError nanoseconds_out_of_range(std::uint32_t nanoseconds) {
    return ModuleError::lazy(
        PyExc_ValueError,
        std::to_string(nanoseconds) +
            " nanoseconds are outside 0 to 999999999 (to 1999999999 in the 59th second of a "
            "minute, a leap second)");
}

}  // namespace qirex::factory
