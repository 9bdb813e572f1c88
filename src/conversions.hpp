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

// int64_of for an int subclass on PyPy, whose PyLong_As* read such an object beyond 64 bits
// through the subclass's __int__ (and PyNumber_Index, nb_int, _PyLong_NumBits through its
// methods): the object's own value, read by _PyLong_AsByteArray, which runs no Python code.
// Built for PyPy only (src/pypy/conversions.cpp).
std::optional<std::int64_t> int64_of_subclass(PyObject* integer) noexcept;

// The value of an int object (int or a subclass, bool included) when it fits 64 bits, else empty.
// Reads the object's own value: no Python code runs, a subclass's __int__ and __index__ included.
// Never leaves an exception pending: reading an int object fails only by overflow.
inline std::optional<std::int64_t> int64_of(PyObject* integer) noexcept {
    static_assert(sizeof(long) == sizeof(std::int64_t), "LP64 platforms only");
#if !defined(PYPY_VERSION) && PY_VERSION_HEX < 0x030C0000
    // CPython up to 3.11 keeps an int as |ob_size| digits of 30 bits, least significant first,
    // with the sign in ob_size's; memory for one digit is always there, undefined for 0. Any
    // value of at most two digits (below 2^60: every timestamp in milliseconds) is read here,
    // where PyLong_AsLongAndOverflow costs about 55 instructions.
    static_assert(PyLong_SHIFT == 30);
    const Py_ssize_t size = Py_SIZE(integer);
    if (static_cast<std::size_t>(size + 2) <= 4) [[likely]] {
        const digit* digits = reinterpret_cast<PyLongObject*>(integer)->ob_digit;
        std::int64_t magnitude = size != 0 ? digits[0] : 0;
        if (size == 2 || size == -2) magnitude |= std::int64_t{digits[1]} << PyLong_SHIFT;
        return size < 0 ? -magnitude : magnitude;
    }
#endif
#ifdef PYPY_VERSION
    if (Py_TYPE(integer) != &PyLong_Type && Py_TYPE(integer) != &PyBool_Type) [[unlikely]] {
        return int64_of_subclass(integer);
    }
#endif
    int overflow = 0;
    const long value = PyLong_AsLongAndOverflow(integer, &overflow);
    if (overflow != 0) return std::nullopt;
    if (value == -1 && PyErr_Occurred() != nullptr) [[unlikely]] {
        PyErr_Clear();
        return std::nullopt;
    }
    return value;
}

// to_int64 for what its inline part does not read.
Result<std::int64_t> to_int64_general(PyObject* object);

// int and its subclasses (bool included) by their own value, never through __int__ or __index__;
// anything else through __index__. Values beyond 64 bits give the interpreter's OverflowError;
// objects without __index__ its TypeError.
inline Result<std::int64_t> to_int64(PyObject* object) {
    if (PyLong_Check(object)) [[likely]] {
        if (auto value = int64_of(object)) [[likely]] {
            return *value;
        }
    }
    return to_int64_general(object);
}

// float exactly is read directly; anything else through PyFloat_AsDouble (int, __float__, ...).
Result<double> to_double(PyObject* object);

// str and its subclasses, as the interpreter's UTF-8 form (borrowed from the object: valid while
// the object lives). Anything else: the conversion TypeError naming "PyString".
Result<std::string_view> to_utf8_general(PyObject* object);

// The common case of to_utf8, read without a call: true, with the text in `out`, for a compact
// ASCII str (CPython), which is its own UTF-8 form: what PyUnicode_AsUTF8AndSize would hand back.
// Always false on PyPy, where every str is read by the call.
[[gnu::always_inline]] inline bool ascii_text(PyObject* object, std::string_view& out) {
#ifndef PYPY_VERSION
    if (PyUnicode_Check(object) && PyUnicode_IS_COMPACT_ASCII(object)) [[likely]] {
        out = std::string_view(static_cast<const char*>(PyUnicode_DATA(object)),
                               static_cast<std::size_t>(PyUnicode_GET_LENGTH(object)));
        return true;
    }
#else
    (void)object;
    (void)out;
#endif
    return false;
}

inline Result<std::string_view> to_utf8(PyObject* object) {
    if (std::string_view text; ascii_text(object, text)) [[likely]] {
        return text;
    }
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
