/*
 * Turns Python objects into C++ integers, doubles and UTF-8 views, and integers back into Python
 * ints, with interpreter failures returned as error values. The header's inline paths take the
 * common integers and strings first and fall through to the general functions here.
 */
#include "conversions.hpp"

namespace qirex {

namespace {

// Beyond 64 bits: the interpreter's own OverflowError and text. PyPy's PyLong_AsLong would run a
// subclass's __int__, so a subclass there gets the same error and text directly.
[[gnu::cold, gnu::noinline]] ModuleError int64_overflow(PyObject* integer) {
    if (kIsPyPy && Py_TYPE(integer) != &PyLong_Type) {
        return ModuleError::lazy(PyExc_OverflowError, "Python int too large to convert to C long");
    }
    (void)PyLong_AsLong(integer);  // raises it
    return fetch_error();
}

[[gnu::noinline]] Result<std::int64_t> index_to_int64(PyObject* object) {
    // The new reference is owned until return, so the int outlives both reads below.
    PyRef index = PyRef::steal(PyNumber_Index(object));
    if (!index) return unexpected(fetch_error());
    if (auto value = int64_of(index.get())) return *value;
    return unexpected(int64_overflow(index.get()));
}

}  // namespace

Result<std::int64_t> to_int64_general(PyObject* object) {
    if (!PyLong_Check(object)) return index_to_int64(object);
    // An int coming from to_int64 was already refused once, so 2^63 comes back empty again and
    // goes on to the overflow error.
    if (auto value = int64_of(object)) return *value;
    return unexpected(int64_overflow(object));
}

Result<double> to_double(PyObject* object) {
    if (PyFloat_CheckExact(object)) return PyFloat_AS_DOUBLE(object);
    const double value = PyFloat_AsDouble(object);
    // -1.0 is also a legitimate value, so only a pending exception marks failure.
    if (value == -1.0 && PyErr_Occurred() != nullptr) return unexpected(fetch_error());
    return value;
}

Result<std::string_view> to_utf8_general(PyObject* object) {
    if (!PyUnicode_Check(object)) return unexpected(conversion_error(object, "PyString"));
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(object, &size);
    if (data == nullptr) return unexpected(fetch_error());
    // The explicit size keeps text after an embedded NUL.
    return std::string_view(data, static_cast<std::size_t>(size));
}

PyResult int_from(std::int64_t value) {
    // Lossless, since the header asserts a 64-bit long.
    PyObject* result = PyLong_FromLong(static_cast<long>(value));
    if (result == nullptr) return unexpected(api_call_failed());
    return PyRef::steal(result);
}

}  // namespace qirex
