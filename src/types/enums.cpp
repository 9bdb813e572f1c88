#include "types/enums.hpp"

#include <structmember.h>  // T_UBYTE, READONLY

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "call_frame.hpp"
#include "conversions.hpp"
#include "python_source.hpp"
#include "types/class_scheme.hpp"

namespace qirex {

namespace {

inline constexpr std::array<DottedPair, kEnumCount> kSpecNamePairs = [] {
    std::array<DottedPair, kEnumCount> pairs{};
    for (std::size_t i = 0; i < kEnumCount; ++i) pairs[i] = {"builtins", kEnumTables[i].name};
    return pairs;
}();
inline constexpr auto kSpecNames =
    join_dotted<dotted_bytes(kSpecNamePairs), kEnumCount>(kSpecNamePairs);

extern std::array<LazyClass, kEnumCount> g_classes;

LazyClass& lazy_class(EnumId id) {
    return g_classes[static_cast<std::size_t>(id)];
}

// The value an instance holds. Precondition: `self` is an instance of an enumeration class.
enum_value_t value_of(PyObject* self) noexcept {
    return reinterpret_cast<EnumObject*>(self)->value;
}

// check_self's error, out of line so that a slot's success path stays a few instructions.
[[gnu::noinline, gnu::cold]] ModuleError wrong_self(EnumId id, PyObject* self, const char* slot) {
    return ModuleError::lazy(PyExc_TypeError,
                             std::string("descriptor '") + slot + "' requires a '" +
                                 kSpecNames.c_str(static_cast<std::size_t>(id)) +
                                 "' object but received a '" + Py_TYPE(self)->tp_name + "'");
}

// PyPy's slot wrappers hand a slot whatever object they are called with
// (`OrderStatus.__int__(object())`), where CPython's refuse a self of another class before the
// slot runs. On PyPy the slots check it themselves, with CPython's message; a foreign object's
// memory is never read as an enumeration value. The class cannot be subclassed, so its instances
// are exactly of its type: the test asks the interpreter nothing.
template <EnumId E>
[[gnu::always_inline]] inline Status check_self(PyObject* self, const char* slot) {
    if constexpr (kIsPyPy) {
        PyTypeObject* cls = lazy_class(E).created();
        if (cls == nullptr || Py_TYPE(self) != cls) [[unlikely]] {
            return unexpected(wrong_self(E, self, slot));
        }
    }
    return {};
}

// One call that can fail only by returning null: the frame checks the stack only before raising.
template <EnumId E>
PyResult repr_of(PyObject* self) {
    if (auto checked = check_self<E>(self, "__repr__"); !checked) {
        return unexpected(std::move(checked).error());
    }
    const enum_value_t value = value_of(self);
    if (value >= member_count(E)) {
        return unexpected(ModuleError::fault("enumeration value out of range"));
    }
    const std::string_view text = member_repr(E, value);  // ASCII
    return made_by_one_call(new_ascii_str(text).release());
}

// The int object of each value, made on first need and kept for the process. An int is
// immutable, so handing out the one already made is indistinguishable from making a new one; on
// PyPy it saves building an int that crosses the C boundary on every call.
std::array<PyObject*, 256> g_value_ints{};
static_assert(sizeof(enum_value_t) == 1, "one slot per possible value");

// Asks the interpreter nothing once the value's int exists: its frame checks the stack only
// when it raises, and the one call that makes the int checks it there.
template <EnumId E>
PyResult int_of(PyObject* self) {
    if (auto checked = check_self<E>(self, "__int__"); !checked) {
        return unexpected(std::move(checked).error());
    }
    PyObject*& cached = g_value_ints[value_of(self)];
    if (cached == nullptr) [[unlikely]] {
        auto made = call_with_stack_reserve([&] { return int_from(value_of(self)); });
        if (!made) return made;
        cached = (*made).release();
    }
    return PyRef::borrow(cached);
}

// `other` as a signed 64-bit integer: an int directly, anything else through __index__. Empty
// when that is impossible; an Exception from __index__ is cleared, anything else (Ctrl-C's
// KeyboardInterrupt, SystemExit) is left pending: `interrupted` tells the caller to pass it on.
std::optional<std::int64_t> other_as_int(PyObject* other, bool& interrupted) {
    if (PyLong_Check(other)) return int64_of(other);
    if (!PyIndex_Check(other)) return std::nullopt;  // no __index__: nothing to call or clear
    PyRef index = PyRef::steal(PyNumber_Index(other));
    if (!index) {
        interrupted = !clear_unless_interrupt();
        return std::nullopt;
    }
    return int64_of(index.get());
}

PyResult not_implemented() {
    return PyRef::borrow(Py_NotImplemented);
}

PyResult equality_result(PyObject* self, std::int64_t theirs, int op) {
    const bool equal = value_of(self) == theirs;
    return PyRef::borrow(equal == (op == Py_EQ) ? Py_True : Py_False);
}

// compare for an operand that is not an exact int, a bool or a member, and for the int -1 (whose
// read must ask whether it failed): read through __index__, so Python code may run.
PyResult compare_other(PyObject* self, PyObject* other, int op) {
    bool interrupted = false;
    const auto theirs = other_as_int(other, interrupted);
    if (interrupted) return unexpected(fetch_error());
    if (!theirs) return not_implemented();
    if (op != Py_EQ && op != Py_NE) return not_implemented();
    return equality_result(self, *theirs, op);
}

// Equality and inequality by value with instances of the same class and with integers; the
// ordering operators and every other operand give NotImplemented. Raises only what an __index__
// raised that is not an Exception (KeyboardInterrupt). With an int or an instance of the class
// it allocates nothing but the reference it returns, and asks the interpreter nothing but the
// int's value: its frame checks the stack only before raising, and the path that may run Python
// code checks it there. The classes cannot be subclassed, so their instances are exactly of
// their type.
template <EnumId E>
PyResult compare(PyObject* self, PyObject* other, int op) {
    PyTypeObject* cls = lazy_class(E).created();
    if (cls == nullptr || Py_TYPE(self) != cls) return not_implemented();
    if (op < Py_LT || op > Py_GE) return not_implemented();
    const bool equality = op == Py_EQ || op == Py_NE;
    PyTypeObject* other_type = Py_TYPE(other);
    // An exact int or bool is never an instance of the class, and reading it has no effect that
    // could be seen: these are decided without asking the interpreter anything it need not answer.
    if (other_type == &PyLong_Type) {
        if (!equality) return not_implemented();
        int overflow = 0;
        const long value = PyLong_AsLongAndOverflow(other, &overflow);
        if (overflow != 0) return not_implemented();
        if (value != -1) [[likely]] {
            return equality_result(self, value, op);
        }
    } else if (other_type == &PyBool_Type) {
        if (!equality) return not_implemented();
        return equality_result(self, other == Py_True ? 1 : 0, op);
    } else if (other_type == cls) {
        if (!equality) return not_implemented();
        return equality_result(self, value_of(other), op);
    }
    return call_with_stack_reserve([&] { return compare_other(self, other, op); });
}

// The value owns nothing: only the object goes.
void release(PyObject* self) {
    free_instance(self);
}

// ---- PyPy: ==, !=, int() and repr() as Python functions that the JIT compiles into the caller
// (src/pypy/class_attributes.py). Each call of a C slot is a call out of the JIT; the Python slots read
// the value through a READONLY member descriptor, which the interpreter reads itself, and hand
// anything unusual to the C slot.

// The member that holds the value: READONLY, and out of the class dict once the class is filled.
constexpr const char* kValueMember = " value";  // no attribute name can collide with it
constinit PyMemberDef g_value_member[] = {
    {kValueMember, T_UBYTE, offsetof(EnumObject, value), READONLY, nullptr},
    {},
};

inline constexpr std::string_view kPythonSlots[] = {"__eq__", "__ne__", "__int__", "__repr__"};
inline constexpr std::size_t kPythonSlotCount = kIsPyPy ? std::size(kPythonSlots) : 0;

// The class's attributes: its members, then on PyPy the slots made in Python.
template <EnumId E>
inline constexpr auto kAttributeNames = [] {
    std::array<std::string_view, member_count(E) + kPythonSlotCount> names{};
    std::size_t n = 0;
    for (std::string_view member : enum_table(E).members) names[n++] = member;
    for (std::size_t i = 0; i < kPythonSlotCount; ++i) names[n++] = kPythonSlots[i];
    return names;
}();

// The repr of each value of class E, in value order, as a tuple of str.
PyResult reprs_of(EnumId id) {
    PyRef reprs = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(member_count(id))));
    if (!reprs) return unexpected(fetch_error());
    for (std::size_t v = 0; v < member_count(id); ++v) {
        PyRef text = new_ascii_str(member_repr(id, static_cast<enum_value_t>(v)));
        if (!text) return unexpected(fetch_error());
        PyTuple_SET_ITEM(reprs.get(), static_cast<Py_ssize_t>(v), text.release());
    }
    return reprs;
}

// Python slot `index` (in kPythonSlots' order) of class E. The first request makes all four, once,
// for the life of the process: a second fill of the class gets the same functions.
template <EnumId E>
PyResult python_slot(std::size_t index) {
    static PyObject* made = nullptr;  // the tuple of the four
    if (made == nullptr) {
        auto cls = lazy_class(E).get();  // the class being filled, at once
        if (!cls) return unexpected(std::move(cls).error());
        auto module = class_attributes_module();
        if (!module) return unexpected(std::move(module).error());
        PyRef value_name = new_str(kValueMember);
        if (!value_name) return unexpected(fetch_error());
        auto reprs = reprs_of(E);
        if (!reprs) return reprs;
        auto slots =
            call_global(*module, "enum_slots",
                        {reinterpret_cast<PyObject*>(*cls), value_name.get(), reprs->get()});
        if (!slots) return slots;
        if (made == nullptr) made = slots->release();  // the call may let a thread in
    }
    return PyRef::borrow(PyTuple_GET_ITEM(made, static_cast<Py_ssize_t>(index)));
}

template <EnumId E>
PyResult make_member(std::size_t index) {
    if (index >= member_count(E)) return python_slot<E>(index - member_count(E));
    return make_enum_instance(E, static_cast<enum_value_t>(index));
}

template <EnumId E>
constexpr ClassDefinition definition_of() {
    constexpr auto i = static_cast<std::size_t>(E);
    return ClassDefinition{
        .name = kEnumTables[i].name,
        .spec_name = kSpecNames.c_str(i),
        .doc = kEnumTables[i].doc,
        .basic_size = static_cast<int>(sizeof(EnumObject)),
        .repr = &unary_frame<&repr_of<E>, StackCheck::BeforeRaising>,
        .as_int = &unary_frame<&int_of<E>, StackCheck::BeforeRaising>,
        .richcompare = &richcompare_frame<&compare<E>, StackCheck::BeforeRaising>,
        .members = kIsPyPy ? g_value_member : nullptr,
        .dealloc = &dealloc_frame<&release>,
        .attribute_names = kAttributeNames<E>,
        .make_attribute = &make_member<E>,
    };
}

template <std::size_t... I>
constexpr std::array<ClassDefinition, kEnumCount> definitions(std::index_sequence<I...>) {
    return {definition_of<static_cast<EnumId>(I)>()...};
}

constexpr std::array<ClassDefinition, kEnumCount> kDefinitions =
    definitions(std::make_index_sequence<kEnumCount>());

template <std::size_t... I>
constexpr std::array<LazyClass, kEnumCount> lazy_classes(std::index_sequence<I...>) {
    return {LazyClass(kDefinitions[I])...};
}

constinit std::array<LazyClass, kEnumCount> g_classes =
    lazy_classes(std::make_index_sequence<kEnumCount>());

}  // namespace

Result<PyObject*> enum_class_object(EnumId id) {
    auto type = lazy_class(id).get();
    if (!type) return unexpected(std::move(type).error());
    return reinterpret_cast<PyObject*>(*type);
}

PyResult make_enum_instance(EnumId id, enum_value_t value) {
    auto type = lazy_class(id).get_for_instance();
    if (!type) return unexpected(std::move(type).error());
    return make_enum_instance_of(*type, value);
}

PyResult make_enum_instance_checked_on_failure(EnumId id, enum_value_t value) {
    PyTypeObject* type = lazy_class(id).filled();
    if (type == nullptr) [[unlikely]] {
        return call_with_stack_reserve([&] { return make_enum_instance(id, value); });
    }
    PyObject* instance = allocate_instance_or_null(type);
    if (instance == nullptr) [[unlikely]] {
        return call_with_stack_reserve([]() -> PyResult { return unexpected(fetch_error()); });
    }
    reinterpret_cast<EnumObject*>(instance)->value = value;
    return PyRef::steal(instance);
}

PyResult make_enum_instance_of(PyTypeObject* type, enum_value_t value) {
    auto instance = allocate_instance(type);
    if (instance) reinterpret_cast<EnumObject*>(instance->get())->value = value;
    return instance;
}

}  // namespace qirex
