// Python source that the module runs once and then calls: on PyPy, the readers that the JIT
// compiles into the caller's loop (the datetime field reader, the record field readers).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "module_error.hpp"

namespace qirex {

// A new module named `name` whose namespace holds the builtins, for source to run in. A module's
// namespace, not a plain dict: PyPy's JIT folds a module's global and builtin names into
// constants, where each lookup in a plain dict stays two hash lookups per use.
PyResult new_source_module(const char* name);

// The module `held` points to, made on first use by new_source_module and run_source(`source`),
// and then kept for the life of the process.
Result<PyObject*> lasting_source_module(PyObject*& held, const char* name,
                                        const std::string& source);

// `source` with each `$NAME` of `names` replaced by its text. Names are tried in the order given,
// so a name that starts another must come after it.
std::string substitute(std::string_view source,
                       std::initializer_list<std::pair<std::string_view, std::string_view>> names);

// Runs `source` in `module`'s namespace.
Status run_source(PyObject* module, const std::string& source);

// The global `name` of `module` (borrowed); a fault when it is missing.
Result<PyObject*> module_global(PyObject* module, const char* name);

}  // namespace qirex
