/*
 * Runs Python source in a fresh module namespace and hands out the objects it defines. A caller's
 * slot keeps the module after the first successful run, so later calls skip both creation and
 * execution. Placeholders in a source text are filled in separately, before it is run.
 */
#include "python_source.hpp"

#include <algorithm>

namespace qirex {

PyResult new_source_module(const char* name) {
    PyRef module = PyRef::steal(PyModule_New(name));
    if (!module) return unexpected(fetch_error());
    PyObject* globals = PyModule_GetDict(module.get());  // borrowed
    if (PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins()) != 0) {
        return unexpected(fetch_error());
    }
    return module;
}

Result<PyObject*> lasting_source_module(PyObject*& held, const char* name,
                                        const std::string& source) {
    if (held != nullptr) return held;
    auto made = new_source_module(name);
    if (!made) return unexpected(std::move(made).error());
    if (auto ran = run_source(made->get(), source); !ran) return unexpected(std::move(ran).error());
    // Stored only after a successful run, so a failed one leaves `held` null and the next call
    // starts over. If another thread stored first, `made` drops this module.
    if (held == nullptr) held = made->release();  // running the source may let a thread in
    return held;
}

std::string substitute(std::string_view source,
                       std::initializer_list<std::pair<std::string_view, std::string_view>> names) {
    std::string out;
    out.reserve(source.size() * 2);
    // Positions are kept within the text by construction: no bounds-checked substr, whose
    // out_of_range needs a newer libstdc++ than manylinux2014 has (GLIBCXX_3.4.20).
    std::size_t at = 0;
    while (at < source.size()) {
        // With no '$' left, find gives npos, which min turns into the text's end.
        const std::size_t mark = std::min(source.find('$', at), source.size());
        out.append(source.data() + at, mark - at);
        if (mark == source.size()) break;
        at = mark + 1;
        const std::string_view rest(source.data() + mark, source.size() - mark);
        // Keys include the '$', and the first listed match wins: "$AB" must precede "$A". With $X
        // as 1, "a$X$b" becomes "a1$b"; inserted text is not scanned again.
        const auto* name = std::find_if(names.begin(), names.end(),
                                        [&](const auto& n) { return rest.starts_with(n.first); });
        if (name == names.end()) {
            out += '$';
            continue;
        }
        out.append(name->second);
        at = mark + name->first.size();
    }
    return out;
}

Status run_source(PyObject* module, const std::string& source) {
    PyObject* globals = PyModule_GetDict(module);  // borrowed
    // One dict serves as globals and locals, so top-level definitions land where module_global
    // looks.
    PyRef ran = PyRef::steal(PyRun_String(source.c_str(), Py_file_input, globals, globals));
    if (!ran) return unexpected(fetch_error());
    return {};
}

Result<PyObject*> module_global(PyObject* module, const char* name) {
    PyObject* value = PyDict_GetItemString(PyModule_GetDict(module), name);  // borrowed
    if (value == nullptr) {
        return unexpected(ModuleError::fault(std::string(name) + " is not defined"));
    }
    return value;
}

}  // namespace qirex
