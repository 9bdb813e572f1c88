// Argument conversions shared by several module functions. Each gives the value or the error to
// pass through argument_error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "module_error.hpp"
#include "py_str.hpp"

namespace qirex {

// The value of an int object (int or a subclass, bool included) when it fits 64 bits, else empty.
// Never leaves an exception pending: reading an int object fails only by overflow.
inline std::optional<std::int64_t> int64_of(PyObject* integer) noexcept {
    static_assert(sizeof(long) == sizeof(std::int64_t), "LP64 platforms only");
    int overflow = 0;
    const long value = PyLong_AsLongAndOverflow(integer, &overflow);
    if (overflow != 0) return std::nullopt;
    if (value == -1 && PyErr_Occurred() != nullptr) [[unlikely]] {
        PyErr_Clear();
        return std::nullopt;
    }
    return value;
}

// int and its subclasses (bool included) directly; anything else through __index__. Values beyond
// 64 bits give the interpreter's OverflowError; objects without __index__ its TypeError.
Result<std::int64_t> to_int64(PyObject* object);

// float exactly is read directly; anything else through PyFloat_AsDouble (int, __float__, ...).
Result<double> to_double(PyObject* object);

// str and its subclasses, as the interpreter's UTF-8 form (borrowed from the object: valid while
// the object lives). Anything else: the conversion TypeError naming "PyString".
Result<std::string_view> to_utf8_general(PyObject* object);

inline Result<std::string_view> to_utf8(PyObject* object) {
#ifndef PYPY_VERSION
    // A compact ASCII str is its own UTF-8 form: what PyUnicode_AsUTF8AndSize would hand back.
    if (PyUnicode_Check(object) && PyUnicode_IS_COMPACT_ASCII(object)) [[likely]] {
        return std::string_view(static_cast<const char*>(PyUnicode_DATA(object)),
                                static_cast<std::size_t>(PyUnicode_GET_LENGTH(object)));
    }
#endif
    return to_utf8_general(object);
}

// A new int from a signed 64-bit value; a failure is the fault "Python API call failed".
PyResult int_from(std::int64_t value);

// A new str holding `size` bytes of ASCII text (new_ascii_str); a failure is the fault "Python API
// call failed".
inline PyResult ascii_str(const char* data, std::size_t size) {
    PyRef text = new_ascii_str(std::string_view(data, size));
    if (!text) [[unlikely]] {
        return unexpected(api_call_failed());
    }
    return text;
}

}  // namespace qirex
