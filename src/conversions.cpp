#include "conversions.hpp"

namespace qirex {

Result<std::int64_t> to_int64(PyObject* object) {
    PyRef index;
    if (!PyLong_Check(object)) {
        index = PyRef::steal(PyNumber_Index(object));
        if (!index) return unexpected(fetch_error());
        object = index.get();
    }
    if (auto value = int64_of(object)) [[likely]] {
        return *value;
    }
    // Beyond 64 bits: the interpreter's own OverflowError and text.
    if (PyLong_AsLong(object) == -1 && PyErr_Occurred() != nullptr)
        return unexpected(fetch_error());
    return unexpected(ModuleError::fault("an int beyond 64 bits read back as a value"));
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
