// Python source that the module runs once and then calls: on PyPy, the code that the JIT compiles
// into the caller's loop (the module's functions, the record field readers, the enumeration
// slots, the datetime field reader). Each source is a .py file of the source tree, embedded at
// build time (cmake/embed_python.cmake) as qirex::embedded::k<Name>Source.
#pragma once

#include <initializer_list>

#include "module_error.hpp"
#include "python_source_text.hpp"

namespace qirex {

// A new module named `name` whose namespace holds the builtins, for source to run in. A module's
// namespace, not a plain dict: PyPy's JIT folds a module's global and builtin names into
// constants, where each lookup in a plain dict stays two hash lookups per use.
PyResult new_source_module(const char* name);

// The module `held` points to, made on first use by new_source_module and run_source(`source`),
// and then kept for the life of the process.
Result<PyObject*> lasting_source_module(PyObject*& held, const char* name, PythonSource source);

// Runs `source` in `module`'s namespace.
Status run_source(PyObject* module, PythonSource source);

// The global `name` of `module` (borrowed); a fault when it is missing.
Result<PyObject*> module_global(PyObject* module, const char* name);

// Calls the global function `name` of `module` with `arguments` (borrowed).
PyResult call_global(PyObject* module, const char* name,
                     std::initializer_list<PyObject*> arguments);

}  // namespace qirex
