// Python source as the modules carry it: its text and the file name its compiled code shows in
// tracebacks and to tracers. The .py files of the source tree become such values at build time
// (cmake/embed_python.cmake); python_source.hpp runs them.
#pragma once

namespace qirex {

struct PythonSource {
    const char* text;  // UTF-8, NUL-terminated
    const char* file_name;
};

}  // namespace qirex
