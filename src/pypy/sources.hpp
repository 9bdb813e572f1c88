// PyPy: the reader of a record source as Python (src/pypy/sources.py), which calls the engine's
// fill and qirex's batch check through cffi (src/pypy/sources.cpp).
#pragma once

#include "module_error.hpp"

namespace qirex::factory {

// Makes `read(source, batch)` of `module` the Python reader, which makes its records with the
// builders of the makers (install_makers first).
Status install_reader(PyObject* module);

}  // namespace qirex::factory
