#include "types/enums.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "call_frame.hpp"
#include "conversions.hpp"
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

template <EnumId E>
PyResult repr_of(PyObject* self) {
    const enum_value_t value = value_of(self);
    if (value >= member_count(E)) {
        return unexpected(ModuleError::fault("enumeration value out of range"));
    }
    const std::string_view text = member_repr(E, value);  // ASCII
    PyRef made = new_ascii_str(text);
    if (!made) [[unlikely]] {
        return unexpected(api_call_failed());
    }
    return made;
}

// The int object of each value, made on first need and kept for the process. An int is
// immutable, so handing out the one already made is indistinguishable from making a new one.
std::array<PyObject*, 256> g_value_ints{};
static_assert(sizeof(enum_value_t) == 1, "one slot per possible value");

template <EnumId E>
PyResult int_of(PyObject* self) {
    PyObject*& cached = g_value_ints[value_of(self)];
    if (cached == nullptr) [[unlikely]] {
        auto made = int_from(value_of(self));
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
// int's value. The classes cannot be subclassed, so their instances are exactly of their type.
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
    return compare_other(self, other, op);
}

// The value owns nothing: only the object goes.
void release(PyObject* self) {
    free_instance(self);
}

template <EnumId E>
PyResult make_member(std::size_t index) {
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
        .repr = &unary_frame<&repr_of<E>>,
        .as_int = &unary_frame<&int_of<E>>,
        .richcompare = &richcompare_frame<&compare<E>>,
        .dealloc = &dealloc_frame<&release>,
        .attribute_names = enum_table(E).members,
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
    PyTypeObject* type = lazy_class(id).filled();
    if (type == nullptr) [[unlikely]] {
        auto made = lazy_class(id).get_for_instance();
        if (!made) return unexpected(std::move(made).error());
        type = *made;
    }
    return make_enum_instance_of(type, value);
}

PyResult make_enum_instance_of(PyTypeObject* type, enum_value_t value) {
    auto instance = allocate_instance(type);
    if (instance) reinterpret_cast<EnumObject*>(instance->get())->value = value;
    return instance;
}

}  // namespace qirex
