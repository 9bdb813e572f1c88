#include "types/records.hpp"

#include <structmember.h>  // T_DOUBLE, T_LONGLONG, T_INT, T_OBJECT, READONLY

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include "call_frame.hpp"
#include "conversions.hpp"
#include "helpers/datetime_interchange.hpp"
#include "py_str.hpp"
#include "types/class_scheme.hpp"
#include "types/enums.hpp"

namespace qirex {

namespace {

// ---- A field's Python value, built anew on every read.

PyResult to_python(double value) {
    PyObject* result = PyFloat_FromDouble(value);
    if (result == nullptr) return unexpected(api_call_failed());
    return PyRef::steal(result);
}

PyResult to_python(std::int64_t value) {
    return int_from(value);
}

PyResult to_python(std::int32_t value) {
    return int_from(value);
}

PyResult to_python(const Utf8Text& text) {
    PyRef result = new_str(text.view());
    if (!result) return unexpected(api_call_failed());
    return result;
}

template <EnumId E>
PyResult to_python(EnumValue<E> value) {
    return make_enum_instance(E, value.value);
}

PyResult to_python(const UtcDateTime& instant) {
    return to_py_datetime(instant);
}

template <auto Member>
PyResult read_field(PyObject* self, void* /*closure*/) {
    using Fields = typename MemberTraits<decltype(Member)>::Record;
    return to_python(reinterpret_cast<const RecordObject<Fields>*>(self)->fields.*Member);
}

template <class Fields>
void release(PyObject* self) {
    reinterpret_cast<RecordObject<Fields>*>(self)->fields.~Fields();  // frees the text buffers
    free_instance(self);
}

// ---- How each field is read.
//
// CPython reads every field through a getset descriptor. On PyPy a getset descriptor loses its
// docstring, and every read crosses into C; so there the float64, int64 and int32 fields, which sit
// in the instance as plain native values, are READONLY members that the interpreter reads itself
// (docstrings kept), and every other field is a getset whose descriptor in the class dict is
// replaced, right after the class is made, by a field descriptor of ours that carries the
// docstring (the getset entries stay in tp_getset, where PyPy's attribute refusal finds the
// names). Text, enumeration and date fields build a new object on every read either way.

template <class F>
inline constexpr bool kStoredInline =
    std::is_same_v<typename F::Value, double> || std::is_same_v<typename F::Value, std::int64_t> ||
    std::is_same_v<typename F::Value, std::int32_t>;

template <class F>
inline constexpr bool kReadAsMember = kIsPyPy && (kStoredInline<F>);

// The number of fields of `Table` that are (AsMember) or are not read as members.
template <const auto& Table, bool AsMember>
constexpr std::size_t count_fields() {
    return std::apply(
        [](const auto&... field) {
            return (std::size_t{0} + ... +
                    (kReadAsMember<std::remove_cvref_t<decltype(field)>> == AsMember ? 1 : 0));
        },
        Table.fields);
}

template <class T>
constexpr int member_type() {
    static_assert(sizeof(double) == 8 && sizeof(long long) == 8 && sizeof(int) == 4);
    if constexpr (std::is_same_v<T, double>) return T_DOUBLE;
    if constexpr (std::is_same_v<T, std::int64_t>) return T_LONGLONG;
    if constexpr (std::is_same_v<T, std::int32_t>) return T_INT;
}

// Where `Member` lies in an instance, counted from the object header.
template <auto Member>
Py_ssize_t offset_in_record() {
    using Fields = typename MemberTraits<decltype(Member)>::Record;
    const RecordObject<Fields> probe{};
    return reinterpret_cast<const char*>(&(probe.fields.*Member)) -
           reinterpret_cast<const char*>(&probe);
}

template <class F>
constexpr PyGetSetDef getset_entry(const F& field) {
    return {field.name.data(), &getter_frame<&read_field<F::kMember>>, nullptr, field.doc, nullptr};
}

// One read-only getset entry per field not read as a member, in declared order, then the
// terminating entry.
template <const auto& Table>
constexpr auto getset_of() {
    std::array<PyGetSetDef, count_fields<Table, false>() + 1> entries{};
    std::size_t n = 0;
    std::apply(
        [&](const auto&... field) {
            ((kReadAsMember<std::remove_cvref_t<decltype(field)>>
                  ? void()
                  : void(entries[n++] = getset_entry(field))),
             ...);
        },
        Table.fields);
    return entries;
}

// One READONLY member entry per field read as a member, in declared order, then the terminating
// entry. Not constexpr: the offsets are taken from an instance.
template <const auto& Table>
auto members_of() {
    std::array<PyMemberDef, count_fields<Table, true>() + 1> entries{};
    std::size_t n = 0;
    std::apply(
        [&](const auto&... field) {
            const auto add = [&](const auto& f) {
                using F = std::remove_cvref_t<decltype(f)>;
                if constexpr (kReadAsMember<F>) {
                    entries[n++] = {f.name.data(), member_type<typename F::Value>(),
                                    offset_in_record<F::kMember>(), READONLY, f.doc};
                }
            };
            (add(field), ...);
        },
        Table.fields);
    return entries;
}

// ---- The field descriptor (PyPy only): a read-only data descriptor with the field's docstring.

struct FieldDescriptor {
    PyObject ob_base;  // PyObject_HEAD
    // All four are null in an instance made without the constructor (PyPy's object.__new__).
    PyObject* doc;        // str
    PyObject* name;       // str
    PyTypeObject* owner;  // the record class (process lifetime, never released)
    PyResult (*read)(PyObject* record, void* closure);
};

// What a descriptor applies to, or the error of one that has no field.
Result<const FieldDescriptor*> bound_field(PyObject* self) {
    const auto* descriptor = reinterpret_cast<const FieldDescriptor*>(self);
    if (descriptor->owner == nullptr || descriptor->read == nullptr ||
        descriptor->name == nullptr) {
        return unexpected(
            ModuleError::lazy(PyExc_TypeError, "field descriptor is not bound to a field"));
    }
    return descriptor;
}

// Null unless `instance` is an instance of the descriptor's record class.
std::optional<ModuleError> check_applies(const FieldDescriptor& descriptor, PyObject* instance) {
    if (PyObject_TypeCheck(instance, descriptor.owner)) return std::nullopt;
    std::string message = "descriptor '";
    message += text_of(descriptor.name);
    message += "' for '";
    message += descriptor.owner->tp_name;
    message += "' objects doesn't apply to a '";
    message += Py_TYPE(instance)->tp_name;
    message += "' object";
    return ModuleError::lazy(PyExc_TypeError, std::move(message));
}

// Read on the class: the descriptor itself; on an instance of the record class: the field.
PyResult descriptor_get(PyObject* self, PyObject* instance, PyObject* /*owner*/) {
    if (instance == nullptr || instance == Py_None) return PyRef::borrow(self);
    auto descriptor = bound_field(self);
    if (!descriptor) return unexpected(std::move(descriptor).error());
    if (auto refused = check_applies(**descriptor, instance))
        return unexpected(std::move(*refused));
    return (*descriptor)->read(instance, nullptr);
}

// Assigning and deleting fail as they do for a getset field without a setter.
Status descriptor_set(PyObject* self, PyObject* instance, PyObject* /*value*/) {
    auto descriptor = bound_field(self);
    if (!descriptor) return unexpected(std::move(descriptor).error());
    if (auto refused = check_applies(**descriptor, instance))
        return unexpected(std::move(*refused));
    std::string message = "attribute '";
    message += text_of((*descriptor)->name);
    message += "' of '";
    message += (*descriptor)->owner->tp_name;
    message += "' objects is not writable";
    return unexpected(ModuleError::lazy(PyExc_AttributeError, std::move(message)));
}

PyObject* descriptor_get_frame(PyObject* self, PyObject* instance, PyObject* owner) noexcept {
    return run_frame([&] { return descriptor_get(self, instance, owner); });
}

// "<attribute 'code' of 'Order' objects>", as for a getset descriptor.
PyResult descriptor_repr(PyObject* self) {
    auto descriptor = bound_field(self);
    if (!descriptor) return unexpected(std::move(descriptor).error());
    std::string text = "<attribute '";
    text += text_of((*descriptor)->name);
    text += "' of '";
    text += (*descriptor)->owner->tp_name;
    text += "' objects>";
    PyRef result = new_str(text);
    if (!result) return unexpected(fetch_error());
    return result;
}

void release_descriptor(PyObject* self) {
    auto* descriptor = reinterpret_cast<FieldDescriptor*>(self);
    Py_XDECREF(descriptor->doc);
    Py_XDECREF(descriptor->name);
    free_instance(self);
}

constinit PyMemberDef g_descriptor_members[] = {
    {"__doc__", T_OBJECT, offsetof(FieldDescriptor, doc), READONLY, nullptr},
    {"__name__", T_OBJECT, offsetof(FieldDescriptor, name), READONLY, nullptr},
    {},
};

constexpr ClassDefinition kDescriptorDefinition{
    .name = "field_descriptor",
    .spec_name = "builtins.field_descriptor",
    .doc = nullptr,
    .basic_size = static_cast<int>(sizeof(FieldDescriptor)),
    .repr = &unary_frame<&descriptor_repr>,
    .members = g_descriptor_members,
    .descr_get = &descriptor_get_frame,
    .descr_set = &setattr_frame<&descriptor_set>,
    .dealloc = &dealloc_frame<&release_descriptor>,
};
constinit LazyClass g_descriptor_class{kDescriptorDefinition};

// A field read through a field descriptor.
struct DescribedField {
    std::string_view name;  // NUL-terminated
    const char* doc;
    PyResult (*read)(PyObject* record, void* closure);
};

// The fields of `Table` that are not read as members, in declared order.
template <const auto& Table>
constexpr auto described_fields_of() {
    std::array<DescribedField, count_fields<Table, false>()> described{};
    std::size_t n = 0;
    std::apply(
        [&](const auto&... field) {
            const auto add = [&](const auto& f) {
                using F = std::remove_cvref_t<decltype(f)>;
                if constexpr (!kReadAsMember<F>)
                    described[n++] = {f.name, f.doc, &read_field<F::kMember>};
            };
            (add(field), ...);
        },
        Table.fields);
    return described;
}

PyResult new_field_descriptor(PyTypeObject* owner, const DescribedField& field) {
    auto type = g_descriptor_class.get_for_instance();
    if (!type) return unexpected(std::move(type).error());
    PyRef doc = new_str(field.doc);
    if (!doc) return unexpected(fetch_error());
    PyRef name = new_str(field.name);
    if (!name) return unexpected(fetch_error());
    auto instance = allocate_instance(*type);
    if (!instance) return instance;
    auto* descriptor = reinterpret_cast<FieldDescriptor*>(instance->get());
    descriptor->doc = doc.release();
    descriptor->name = name.release();
    descriptor->owner = owner;
    descriptor->read = field.read;
    return instance;
}

// ---- The classes.

inline constexpr std::array<DottedPair, kRecordCount> kSpecNamePairs = [] {
    std::array<DottedPair, kRecordCount> pairs{};
    for (std::size_t i = 0; i < kRecordCount; ++i) pairs[i] = {"builtins", kRecordNames[i]};
    return pairs;
}();
inline constexpr auto kSpecNames =
    join_dotted<dotted_bytes(kSpecNamePairs), kRecordCount>(kSpecNamePairs);

template <const auto& Table, RecordId Id>
struct RecordClass {
    using Fields = FieldsOf<Table>;

    static_assert(std::apply([](const auto&... f) { return (is_nul_terminated(f.name) && ...); },
                             Table.fields));

    // The interpreter keeps pointers to these arrays for the life of the class.
    static constinit inline auto getset = getset_of<Table>();
    static inline auto members = members_of<Table>();
    static constexpr bool kHasMembers = count_fields<Table, true>() > 0;

    // PyPy: the field descriptors that replace the getset descriptors, as class attributes.
    static constexpr auto described = described_fields_of<Table>();
    static constexpr auto described_names = std::apply(
        [](const auto&... field) {
            return std::array<std::string_view, sizeof...(field)>{field.name...};
        },
        described);

    static PyResult make_descriptor(std::size_t index) {
        auto owner = lazy.get();  // the class being filled, at once
        if (!owner) return unexpected(std::move(owner).error());
        return new_field_descriptor(*owner, described[index]);
    }

    static constexpr ClassDefinition definition{
        .name = Table.name,
        .spec_name = kSpecNames.c_str(static_cast<std::size_t>(Id)),
        .doc = Table.doc,
        .basic_size = static_cast<int>(sizeof(RecordObject<Fields>)),
        .getset = getset.data(),
        .members = kHasMembers ? members.data() : nullptr,
        .dealloc = &dealloc_frame<&release<Fields>>,
        .attribute_names = kIsPyPy ? std::span<const std::string_view>(described_names)
                                   : std::span<const std::string_view>(),
        .make_attribute = kIsPyPy ? &make_descriptor : nullptr,
    };
    static constinit inline LazyClass lazy{definition};
};

// In registration order.
constexpr std::array<LazyClass*, kRecordCount> kClasses{
#define QIREX_RECORD_CLASS(Name) &RecordClass<k##Name##Table, RecordId::Name>::lazy,
    QIREX_RECORDS(QIREX_RECORD_CLASS)
#undef QIREX_RECORD_CLASS
};

}  // namespace

Result<PyObject*> record_class_object(RecordId id) {
    auto type = kClasses[static_cast<std::size_t>(id)]->get();
    if (!type) return unexpected(std::move(type).error());
    return reinterpret_cast<PyObject*>(*type);
}

}  // namespace qirex
