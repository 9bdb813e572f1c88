// PyPy: qirex_factory's makers as Python (src/pypy/makers.py), and the builders that make the
// records of the C API's table in Python (src/pypy/factory.cpp).
#pragma once

#include <span>

#include "module_error.hpp"

namespace qirex::factory {

// Rebinds each maker of `module` (named `names`, in registration order, each registered there as
// a C maker) to its Python maker, which hands what it does not take itself to the C maker, and
// installs the builders. Once qirex's classes are found (find_registered_classes).
Status install_makers(PyObject* module, std::span<const char* const> names);

// The builders of the makers' namespace, a record's `build(words, reals, base)` per record kind in
// registration order (borrowed, process lifetime); a fault before install_makers.
Result<PyObject*> python_builders();

}  // namespace qirex::factory
