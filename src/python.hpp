// The one place that includes Python.h, with the one interpreter switch (kIsPyPy) and a
// reference helper.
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

#ifdef PYPY_VERSION
inline constexpr bool kIsPyPy = true;
#else
inline constexpr bool kIsPyPy = false;
#endif

}  // namespace qirex
