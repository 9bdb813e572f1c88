// The module's entry point: PyInit_qirex creates the module once per process, registers its classes
// and functions in a fixed order (which is also the order of __all__), and caches it.
#include <cstddef>
#include <string_view>

#include "helpers/functions.hpp"
#include "method_def.hpp"
#include "py_str.hpp"
#include "pypy/functions.hpp"
#include "types/enums.hpp"
#include "types/records.hpp"
#include "types/reductions.hpp"

namespace qirex {

namespace {

PyModuleDef g_definition = {
    PyModuleDef_HEAD_INIT,
    "qirex",
    "",  // an empty docstring, not a missing one
    0,
    nullptr,  // functions are added by populate_module
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Filled once by the first successful initialisation and never emptied: a second PyInit_qirex
// (CPython runs it again after `del sys.modules["qirex"]`) hands back the same module, so there is
// one set of class objects per process, the one the test-support module checks its layouts
// against and every existing instance belongs to. The module keeps no state of its own
// (m_size 0) that could be released, and the process's end reclaims it.
PyObject* g_module = nullptr;

// Process lifetime: the function objects keep pointing at these records.
PyMethodDef g_functions[] = {
    fastcall_method<SafeFloat>("safe_float(value, decimals)\n--\n\n安全浮点数"),
    fastcall_method<TruncateToDay>("truncate_to_day(date)\n--\n\n截断日期到天"),
    fastcall_method<StrToDate>("str_to_date(s)\n--\n\n字符串转日期"),
    fastcall_method<DateToStr>("date_to_str(d)\n--\n\n日期转字符串"),
    fastcall_method<MsToDate>("ms_to_date(ts)\n--\n\n时间戳转日期"),
    noargs_function<NowDate>("now_date", "now_date()\n--\n\n获取当前时间"),
    noargs_function<NowMs>("now_ms", "now_ms()\n--\n\n获取当前时间戳"),
};

// Appends `name` to the module's __all__ (creating the list if missing), then binds the value.
Status register_value(PyObject* module, PyObject* name, PyObject* value) {
    PyRef all_name = new_str("__all__");
    if (!all_name) return unexpected(api_call_failed());
    PyRef all = PyRef::steal(PyObject_GetAttr(module, all_name.get()));
    if (!all) {
        ModuleError error = fetch_error();
        if (error.is_fault()) return unexpected(std::move(error));
        PyObject* raised = error.materialize();
        if (raised == nullptr || !PyErr_GivenExceptionMatches(raised, PyExc_AttributeError)) {
            return unexpected(std::move(error));
        }
        all = PyRef::steal(PyList_New(0));
        if (!all) return unexpected(api_call_failed());
        if (PyObject_SetAttr(module, all_name.get(), all.get()) != 0) {
            return unexpected(fetch_error());
        }
    } else if (!PyList_Check(all.get())) {
        return unexpected(conversion_error(all.get(), "PyList"));
    }
    if (PyList_Append(all.get(), name) != 0) {
        return unexpected(fault_from("could not append __name__ to __all__", fetch_error()));
    }
    if (PyObject_SetAttr(module, name, value) != 0) return unexpected(fetch_error());
    return {};
}

// A built-in function bound to the module, its __module__ the module's __name__.
PyResult create_function(PyObject* module, PyMethodDef* entry) {
    PyObject* dict = PyModule_GetDict(module);  // borrowed
    if (dict == nullptr) return unexpected(api_call_failed());
    PyRef key = new_str("__name__");
    if (!key) return unexpected(api_call_failed());
    PyRef module_name = PyRef::steal(PyObject_GetItem(dict, key.get()));
    if (!module_name) {
        PyErr_Clear();
        return unexpected(ModuleError::lazy(PyExc_AttributeError, "__name__"));
    }
    if (!PyUnicode_Check(module_name.get())) {
        return unexpected(conversion_error(module_name.get(), "PyString"));
    }
    PyObject* function = PyCMethod_New(entry, module, module_name.get(), nullptr);
    if (function == nullptr) return unexpected(fetch_error());
    return PyRef::steal(function);
}

// Binds a class object under its __name__ and appends the name to __all__.
Status register_class(PyObject* module, std::string_view name, Result<PyObject*> type) {
    if (!type) return unexpected(std::move(type).error());
    PyRef name_str = new_str(name);
    if (!name_str) return unexpected(api_call_failed());
    return register_value(module, name_str.get(), *type);
}

// Registration order, which is also the order of __all__: the enumerations in the order of their
// table, then the records in the order of theirs, then the functions in the order of theirs.
Status populate_module(PyObject* module) {
    for (std::size_t i = 0; i < kEnumCount; ++i) {
        const auto id = static_cast<EnumId>(i);
        if (auto s = register_class(module, kEnumTables[i].name, enum_class_object(id)); !s) {
            return s;
        }
    }
    for (std::size_t i = 0; i < kRecordCount; ++i) {
        const auto id = static_cast<RecordId>(i);
        if (auto s = register_class(module, kRecordNames[i], record_class_object(id)); !s) {
            return s;
        }
    }
    PyRef name_attr = new_str("__name__");
    if (!name_attr) return unexpected(api_call_failed());
    for (PyMethodDef& entry : g_functions) {
        auto function = create_function(module, &entry);
        if (!function) return unexpected(std::move(function).error());
        PyRef name = PyRef::steal(PyObject_GetAttr(function->get(), name_attr.get()));
        if (!name) return unexpected(fetch_error());
        if (!PyUnicode_Check(name.get()))
            return unexpected(conversion_error(name.get(), "PyString"));
        if (auto s = register_value(module, name.get(), function->get()); !s) return s;
    }
    return {};
}

PyResult initialise_module() {
    if (g_module != nullptr) return PyRef::borrow(g_module);
    PyRef module = PyRef::steal(PyModule_Create2(&g_definition, PYTHON_API_VERSION));
    if (!module) return unexpected(fetch_error());
    if (auto s = populate_module(module.get()); !s) return unexpected(std::move(s).error());
    // pickle, copy and cloudpickle find the classes' reductions in copyreg's table.
    if (auto s = register_reductions(module.get()); !s) return unexpected(std::move(s).error());
#ifdef PYPY_VERSION
    // PyPy: the docstring, and each function registered above rebound to a wrapper that the JIT
    // compiles.
    if (auto s = finish_pypy_module(module.get(), g_functions); !s) {
        return unexpected(std::move(s).error());
    }
#endif
    if (g_module == nullptr) g_module = module.release();  // the cache takes the reference
    return PyRef::borrow(g_module);
}

}  // namespace

}  // namespace qirex

static_assert(PYTHON_API_VERSION == 1013);

PyMODINIT_FUNC PyInit_qirex(void) {
    return qirex::run_frame([] { return qirex::initialise_module(); });
}
