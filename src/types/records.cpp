#include "types/records.hpp"

#include <structmember.h>  // T_DOUBLE, T_LONGLONG, T_INT, T_OBJECT, READONLY

#include <array>
#include <bit>
#include <cstddef>
#include <forward_list>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include "call_frame.hpp"
#include "conversions.hpp"
#include "helpers/datetime_interchange.hpp"
#include "py_str.hpp"
#include "python_source.hpp"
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
    if constexpr (kIsPyPy) {
        // From now on the interpreter reads the text's bytes object itself (python_field).
        if (text.bytes_object() == nullptr) {
            PyObject* bytes = PyBytes_FromStringAndSize(
                text.view().data(), static_cast<Py_ssize_t>(text.view().size()));
            if (bytes == nullptr) return unexpected(fetch_error());
            text.set_bytes_object(bytes);
        }
    }
    PyRef result = new_str(text.view());
    if (!result) return unexpected(api_call_failed());
    return result;
}

// Read under StackCheck::BeforeRaising (getset_entry): on PyPy a check on entry is a call into the
// interpreter on every read.
template <EnumId E>
PyResult to_python(EnumValue<E> value) {
    return make_enum_instance_checked_on_failure(E, value.value);
}

PyResult to_python(const UtcDateTime& instant) {
    return to_py_datetime(instant);
}

template <auto Member>
PyResult read_field(PyObject* self, void* /*closure*/) {
    using Fields = typename MemberTraits<decltype(Member)>::Record;
    return to_python(reinterpret_cast<const RecordObject<Fields>*>(self)->fields.*Member);
}

template <const auto& Table>
void release(PyObject* self) {
    using Fields = FieldsOf<Table>;
    Fields& fields = reinterpret_cast<RecordObject<Fields>*>(self)->fields;
    std::apply(
        [&](const auto&... field) {
            const auto release_bytes = [&](const auto& f) {
                using F = std::remove_cvref_t<decltype(f)>;
                if constexpr (std::is_same_v<typename F::Value, Utf8Text>) {
                    Py_XDECREF(static_cast<PyObject*>((fields.*F::kMember).bytes_object()));
                }
            };
            (release_bytes(field), ...);
        },
        Table.fields);
    fields.~Fields();  // frees the text buffers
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

template <class F>
inline constexpr bool kIsText = std::is_same_v<typename F::Value, Utf8Text>;
template <class F>
inline constexpr bool kIsDate = std::is_same_v<typename F::Value, UtcDateTime>;
template <class F>
inline constexpr bool kIsEnum = !kStoredInline<F> && !kIsText<F> && !kIsDate<F>;

// PyPy: text and date fields are read by Python code (python_field) from parts of the record that
// the interpreter reads itself: READONLY members, one per part, each taken out of the class dict
// once the class is made.
template <class F>
inline constexpr bool kReadInPython = kIsPyPy && (kIsText<F> || kIsDate<F>);

// PyPy: an enumeration field's value is an instance that only C can make (its value lives in its
// native part). Its Python reader calls the field's getset descriptor, whose getter makes the
// stack check only before raising; the field descriptor's own frame checks on entry, as the other
// fields' C reads need. About 175 ns a read against 195.
template <class F>
inline constexpr bool kReadThroughGetset = kIsPyPy && (kIsEnum<F>);

// The parts a field read in Python reads, in this order: a date's year, month and day, and clock
// (the second of the day and the nanosecond); a text's bytes object.
struct Part {
    const char* suffix;  // after the field's name
    int type;
    std::size_t offset;  // within the stored value
};
static_assert(std::endian::native == std::endian::little,
              "the month is the low byte of month_day, the second the low half of clock");
inline constexpr Part kDateParts[] = {
    {"year", T_INT, offsetof(UtcDateTime, year)},
    {"month_day", T_USHORT, offsetof(UtcDateTime, month)},
    {"clock", T_LONGLONG, offsetof(UtcDateTime, second_of_day)},
};
inline constexpr Part kTextParts[] = {
    {"bytes", T_OBJECT, Utf8Text::bytes_object_offset()},
};

template <class F>
constexpr std::span<const Part> parts_of() {
    if constexpr (kReadInPython<F> && kIsDate<F>) return kDateParts;
    if constexpr (kReadInPython<F> && kIsText<F>) return kTextParts;
    return {};
}

// How many member entries field F takes.
template <class F>
constexpr std::size_t member_entries() {
    return kReadAsMember<F> ? 1 : parts_of<F>().size();
}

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

template <const auto& Table>
constexpr std::size_t count_member_entries() {
    return std::apply(
        [](const auto&... field) {
            return (std::size_t{0} + ... + member_entries<std::remove_cvref_t<decltype(field)>>());
        },
        Table.fields);
}

// "<record> <field> <part>": the name of a part's member, in the class dict only until the class
// is filled. No attribute name can collide with it.
std::string part_member_text(std::string_view record, std::string_view field, const Part& part) {
    return std::string(record) + ' ' + std::string(field) + ' ' + part.suffix;
}

// The same, kept for the life of the process (the interpreter keeps the pointer). A list, whose
// nodes are allocated one at a time: a std::deque's block map is an array allocation, whose length
// check needs a newer libstdc++ than manylinux2014 has (GLIBCXX_3.4.29).
const char* part_member_name(std::string_view record, std::string_view field, const Part& part) {
    static std::forward_list<std::string> names;
    names.push_front(part_member_text(record, field, part));
    return names.front().c_str();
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

// An enumeration field's read makes no interpreter call but its allocation on the success path.
template <class F>
constexpr PyGetSetDef getset_entry(const F& field) {
    constexpr StackCheck kCheck = kIsEnum<F> ? StackCheck::BeforeRaising : StackCheck::OnEntry;
    return {field.name.data(), &getter_frame<&read_field<F::kMember>, kCheck>, nullptr, field.doc,
            nullptr};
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

// One READONLY member entry per field read as a member and per part of a field read in Python, in
// declared order, then the terminating entry. Not constexpr: the offsets are taken from an
// instance.
template <const auto& Table>
auto members_of() {
    std::array<PyMemberDef, count_member_entries<Table>() + 1> entries{};
    std::size_t n = 0;
    std::apply(
        [&](const auto&... field) {
            const auto add = [&](const auto& f) {
                using F = std::remove_cvref_t<decltype(f)>;
                if constexpr (kReadAsMember<F>) {
                    entries[n++] = {f.name.data(), member_type<typename F::Value>(),
                                    offset_in_record<F::kMember>(), READONLY, f.doc};
                }
                for (const Part& part : parts_of<F>()) {
                    entries[n++] = {
                        part_member_name(Table.name, f.name, part), part.type,
                        offset_in_record<F::kMember>() + static_cast<Py_ssize_t>(part.offset),
                        READONLY, nullptr};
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
    std::span<const Part> parts;  // PyPy: what its Python reader reads
    bool is_date;
    bool through_getset;  // PyPy: read in Python through its getset descriptor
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
                if constexpr (!kReadAsMember<F>) {
                    described[n++] = {f.name,        f.doc,      &read_field<F::kMember>,
                                      parts_of<F>(), kIsDate<F>, kReadThroughGetset<F>};
                }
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

// ---- PyPy: text, date and enumeration fields read by Python code that the JIT compiles into the
// caller (src/pypy/class_attributes.py). Every read in C crosses into the module and hands back an
// object made in C, which needs its interpreter twin; there the value is built in Python from the
// record's parts, read through READONLY member descriptors that the interpreter reads itself, and
// whatever cannot be built there as the C getter would is read through the C field descriptor.

// The field descriptor of `field` read in Python, wrapping `described`, its C field descriptor:
// made by the maker of its kind, given the names of its parts' members in the class dict (or, for
// an enumeration field, its own name).
PyResult python_field(PyTypeObject* owner, std::string_view record, const DescribedField& field,
                      PyRef described) {
    auto module = class_attributes_module();
    if (!module) return unexpected(std::move(module).error());
    auto* owner_object = reinterpret_cast<PyObject*>(owner);
    if (field.through_getset) {
        PyRef name = new_str(field.name);
        if (!name) return unexpected(fetch_error());
        return call_global(*module, "getset_field", {described.get(), owner_object, name.get()});
    }
    std::array<PyRef, std::size(kDateParts)> names;
    for (std::size_t i = 0; i < field.parts.size(); ++i) {
        names[i] = new_str(part_member_text(record, field.name, field.parts[i]));
        if (!names[i]) return unexpected(fetch_error());
    }
    if (field.is_date) {
        return call_global(
            *module, "date_field",
            {described.get(), owner_object, names[0].get(), names[1].get(), names[2].get()});
    }
    return call_global(*module, "text_field", {described.get(), owner_object, names[0].get()});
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
    static constexpr bool kHasMembers = count_member_entries<Table>() > 0;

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
        auto descriptor = new_field_descriptor(*owner, described[index]);
        if (!descriptor || (described[index].parts.empty() && !described[index].through_getset)) {
            return descriptor;
        }
        return python_field(*owner, Table.name, described[index], std::move(*descriptor));
    }

    static constexpr ClassDefinition definition{
        .name = Table.name,
        .spec_name = kSpecNames.c_str(static_cast<std::size_t>(Id)),
        .doc = Table.doc,
        .basic_size = static_cast<int>(sizeof(RecordObject<Fields>)),
        .getset = getset.data(),
        .members = kHasMembers ? members.data() : nullptr,
        .dealloc = &dealloc_frame<&release<Table>>,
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
