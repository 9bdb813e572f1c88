// The one way the module makes a str from native text: new_str for any UTF-8 text, new_ascii_str
// where the text is known to be ASCII. Both give a new reference, or null with the interpreter's
// exception (MemoryError) pending; the caller decides what that failure means.
#pragma once

#include <cstring>
#include <string_view>

#include "py_ref.hpp"

namespace qirex {

// Precondition: `text` is valid UTF-8.
inline PyRef new_str(std::string_view text) noexcept {
    return PyRef::steal(
        PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

#ifndef PYPY_VERSION
// CPython: where the characters of a str made by PyUnicode_New(size, 127) go. With the largest
// character 127 the str is compact ASCII: its characters follow the header (what
// PyUnicode_1BYTE_DATA finds after testing the kind, which is known here).
inline char* ascii_chars(PyObject* str) noexcept {
    return reinterpret_cast<char*>(reinterpret_cast<PyASCIIObject*>(str) + 1);
}
#endif

// Precondition: every byte of `text` is below 0x80. CPython: allocated as ASCII and copied,
// without running the UTF-8 decoder over it (about 110 instructions fewer); PyPy has no cheaper
// form than the general one.
inline PyRef new_ascii_str(std::string_view text) noexcept {
#ifdef PYPY_VERSION
    return new_str(text);
#else
    PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 127);
    if (str != nullptr) std::memcpy(ascii_chars(str), text.data(), text.size());
    return PyRef::steal(str);
#endif
}

}  // namespace qirex
