// The one place that includes Python.h, plus the few C API pieces PyPy 7.3 lacks.
#pragma once

#ifdef QIREX_PURE_CORE
#error "the pure core (src/core/) must not include Python"
#endif

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace qirex {

inline PyObject* new_ref(PyObject* o) noexcept {
    Py_INCREF(o);
    return o;
}

inline PyObject* bool_ref(bool value) noexcept {
    return new_ref(value ? Py_True : Py_False);
}

#ifdef PYPY_VERSION
inline constexpr bool kIsPyPy = true;
#else
inline constexpr bool kIsPyPy = false;
#endif

}  // namespace qirex
