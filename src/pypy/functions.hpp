// PyPy: the module's functions rebound to wrappers whose bodies are Python that the JIT compiles
// into the caller (functions.py). The common case of each goes to the core's flat functions
// (core/flat_api.hpp) through cffi and never crosses cpyext; every other call goes to the C
// function it wraps, with the same arguments.
#pragma once

#include <span>

#include "module_error.hpp"

namespace qirex {

// Rebinds each function of `functions`, already registered on `module` under its name, to its
// wrapper. The C functions stay reachable only through the wrappers' namespace: the module's names
// and __all__ are unchanged.
Status install_pypy_wrappers(PyObject* module, std::span<const PyMethodDef> functions);

// What src/pypy/arguments.py's install() gave (a dict, borrowed, process lifetime): the stand-ins
// for the arguments PyPy cannot hand to C, for the wrappers and qirex_factory's makers.
Result<PyObject*> argument_names();

}  // namespace qirex
