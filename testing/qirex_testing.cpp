// _qirex_testing: test support for qirex, built only with QIREX_TESTING_MODULE=ON and never part
// of the distributed wheel.
//
// It builds a few throwaway classes through the class scheme, to show how a failed class creation
// is reported. (Records are made by qirex_factory, which the tests use like any engine.)
#include <cstdint>
#include <string_view>

#include "call_frame.hpp"
#include "conversions.hpp"
#include "method_def.hpp"
#include "types/class_scheme.hpp"

namespace qirex::testing {

namespace {

// ---- Classes whose creation fails, or asks for itself, built by the class scheme.

void release_plain(PyObject* self) {
    free_instance(self);
}

PyResult number_or_refusal(std::size_t index) {
    if (index == 1) return unexpected(ModuleError::lazy(PyExc_ValueError, "attribute refused"));
    return int_from(static_cast<std::int64_t>(index));
}

PyResult number(std::size_t index) {
    return int_from(static_cast<std::int64_t>(index));
}

constexpr std::string_view kTwoNames[] = {"first", "second"};
// A class's __name__ must be a str: storing an int there fails.
constexpr std::string_view kNameSecond[] = {"first", "__name__"};
constexpr std::string_view kSeen[] = {"seen"};

constexpr ClassDefinition kMemberFails{
    .name = "MemberFails",
    .spec_name = "builtins.MemberFails",
    .doc = "",
    .basic_size = sizeof(PyObject),
    .dealloc = &dealloc_frame<&release_plain>,
    .attribute_names = kTwoNames,
    .make_attribute = &number_or_refusal,
};

constexpr ClassDefinition kStoreFails{
    .name = "StoreFails",
    .spec_name = "builtins.StoreFails",
    .doc = "",
    .basic_size = sizeof(PyObject),
    .dealloc = &dealloc_frame<&release_plain>,
    .attribute_names = kNameSecond,
    .make_attribute = &number,
};

constexpr ClassDefinition kSpecFails{
    .name = "SpecFails",
    .spec_name = "builtins.\xff",  // the interpreter cannot decode the name
    .doc = "",
    .basic_size = sizeof(PyObject),
    .dealloc = &dealloc_frame<&release_plain>,
};

PyResult ask_for_itself(std::size_t index);

constexpr ClassDefinition kAsksForItself{
    .name = "AsksForItself",
    .spec_name = "builtins.AsksForItself",
    .doc = "",
    .basic_size = sizeof(PyObject),
    .dealloc = &dealloc_frame<&release_plain>,
    .attribute_names = kSeen,
    .make_attribute = &ask_for_itself,
};

constinit LazyClass g_member_fails{kMemberFails};
constinit LazyClass g_store_fails{kStoreFails};
constinit LazyClass g_spec_fails{kSpecFails};
constinit LazyClass g_asks_for_itself{kAsksForItself};

// The attribute `seen` is what a request for the class gives while its attributes are filled.
PyResult ask_for_itself(std::size_t /*index*/) {
    auto type = g_asks_for_itself.get();
    if (!type) return unexpected(std::move(type).error());
    return PyRef::borrow(reinterpret_cast<PyObject*>(*type));
}

template <LazyClass& Class>
PyResult class_object(PyObject* /*module*/) {
    auto type = Class.get();
    if (!type) return unexpected(std::move(type).error());
    return PyRef::borrow(reinterpret_cast<PyObject*>(*type));
}

template <LazyClass& Class>
PyResult instance_of(PyObject* /*module*/) {
    auto type = Class.get_for_instance();
    if (!type) return unexpected(std::move(type).error());
    return allocate_instance(*type);
}

// ---- A C function that does nothing but raise RecursionError, outside every frame of the module:
// the recursion scan calls it to tell a fault of PyPy's own apart from one of qirex's.

PyObject* raise_recursion_error(PyObject* /*module*/, PyObject* /*unused*/) {
    PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded");
    return nullptr;
}

// ---- The module.

PyMethodDef g_functions[] = {
    noargs_method<&class_object<g_member_fails>>("class_with_failing_member", nullptr),
    noargs_method<&instance_of<g_member_fails>>("instance_of_class_with_failing_member", nullptr),
    noargs_method<&class_object<g_store_fails>>("class_with_failing_store", nullptr),
    noargs_method<&class_object<g_spec_fails>>("class_with_failing_spec", nullptr),
    noargs_method<&class_object<g_asks_for_itself>>("class_asking_for_itself", nullptr),
    {"raise_recursion_error", &raise_recursion_error, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef g_definition = {
    PyModuleDef_HEAD_INIT,
    "_qirex_testing",
    "Test support for qirex: classes whose creation fails, and a bare raise of RecursionError.",
    0,
    g_functions,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

PyResult initialise_module() {
    PyRef module = PyRef::steal(PyModule_Create2(&g_definition, PYTHON_API_VERSION));
    if (!module) return unexpected(fetch_error());
    return module;
}

}  // namespace

}  // namespace qirex::testing

PyMODINIT_FUNC PyInit__qirex_testing(void) {
    return qirex::run_frame([] { return qirex::testing::initialise_module(); });
}
