#include "python_source.hpp"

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

Result<PyObject*> lasting_source_module(PyObject*& held, const char* name, PythonSource source) {
    if (held != nullptr) return held;
    auto made = new_source_module(name);
    if (!made) return unexpected(std::move(made).error());
    if (auto ran = run_source(made->get(), source); !ran) return unexpected(std::move(ran).error());
    if (held == nullptr) held = made->release();  // running the source may let a thread in
    return held;
}

Status run_source(PyObject* module, PythonSource source) {
    PyRef code = PyRef::steal(Py_CompileString(source.text, source.file_name, Py_file_input));
    if (!code) return unexpected(fetch_error());
    PyObject* globals = PyModule_GetDict(module);  // borrowed
    PyRef ran = PyRef::steal(PyEval_EvalCode(code.get(), globals, globals));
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

PyResult call_global(PyObject* module, const char* name,
                     std::initializer_list<PyObject*> arguments) {
    auto function = module_global(module, name);
    if (!function) return unexpected(std::move(function).error());
    PyRef tuple = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(arguments.size())));
    if (!tuple) return unexpected(fetch_error());
    Py_ssize_t i = 0;
    for (PyObject* argument : arguments) PyTuple_SET_ITEM(tuple.get(), i++, new_ref(argument));
    PyRef result = PyRef::steal(PyObject_Call(*function, tuple.get(), nullptr));
    if (!result) return unexpected(fetch_error());
    return result;
}

}  // namespace qirex
