// Pickling and copying of the module's eleven classes: reductions registered with copyreg by
// reductions.py, which the module runs once at import on both interpreters. Nothing is added to
// the classes or to the module's namespace.
#pragma once

#include "module_error.hpp"

namespace qirex {

// Registers a reduction for every class that `module` exports; precondition: the module is
// populated (its __all__ and classes are bound).
Status register_reductions(PyObject* module);

}  // namespace qirex
