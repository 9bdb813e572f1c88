// PyPy: the module's functions rebound to wrappers whose bodies are Python that the JIT compiles
// into the caller (functions.py). No datetime crosses into or out of C on any of their paths:
// they read and build datetimes in Python (datetimes.py), leave the rules to the core's flat
// functions (core/flat_api.hpp), called through cffi, and leave to C only what needs the C API and
// no datetime: argument binding, conversions of other objects, and the errors of both.
#pragma once

#include <span>

#include "module_error.hpp"

namespace qirex {

// PyPy's part of the module's set-up, once it is populated: the module's docstring set to the
// empty text (PyPy reads an empty m_doc as a missing one), and each function of `functions`,
// already registered on `module` under its name, rebound to its wrapper. The C functions stay
// reachable only through the wrappers' namespace: the module's names and __all__ are unchanged.
Status finish_pypy_module(PyObject* module, std::span<const PyMethodDef> functions);

// What src/pypy/arguments.py's install() gave (a dict, borrowed, process lifetime): the stand-ins
// for the arguments PyPy cannot hand to C, for the wrappers and qirex_factory's makers.
Result<PyObject*> argument_names();

}  // namespace qirex
