#include "conversions.hpp"

namespace qirex {

Result<std::int64_t> to_int64(PyObject* object) {
    static_assert(sizeof(long) == sizeof(std::int64_t), "LP64 platforms only");
    long value = 0;
    if (PyLong_Check(object)) {
        value = PyLong_AsLong(object);
    } else {
        PyRef index = PyRef::steal(PyNumber_Index(object));
        if (!index) return unexpected(fetch_error());
        value = PyLong_AsLong(index.get());
    }
    if (value == -1 && PyErr_Occurred() != nullptr) return unexpected(fetch_error());
    return static_cast<std::int64_t>(value);
}

Result<double> to_double(PyObject* object) {
    if (PyFloat_CheckExact(object)) return PyFloat_AS_DOUBLE(object);
    const double value = PyFloat_AsDouble(object);
    if (value == -1.0 && PyErr_Occurred() != nullptr) return unexpected(fetch_error());
    return value;
}

Result<std::string_view> to_utf8_general(PyObject* object) {
    if (!PyUnicode_Check(object)) return unexpected(conversion_error(object, "PyString"));
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(object, &size);
    if (data == nullptr) return unexpected(fetch_error());
    return std::string_view(data, static_cast<std::size_t>(size));
}

PyResult int_from(std::int64_t value) {
    PyObject* result = PyLong_FromLong(static_cast<long>(value));
    if (result == nullptr) return unexpected(api_call_failed());
    return PyRef::steal(result);
}

}  // namespace qirex
