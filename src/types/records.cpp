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

// ---- PyPy: text and date fields read by Python code that the JIT compiles into the caller.
//
// Every read in C crosses into the module and hands back an object made in C, which needs its
// interpreter twin: some 500 to 2,500 ns. A field read in Python reads the record's parts through
// READONLY member descriptors, which the interpreter reads itself (the year, the month and day, the
// clock of a date; the bytes object of a text), and builds the value there: a datetime from the
// fields, a str decoded from the bytes. Whatever it cannot build as the C getter would (a zeroed
// record, a year outside 1..9999, a leap second, a text read for the first time) it reads through
// the C field descriptor, which does exactly what it always did. The member descriptors are
// READONLY and are taken out of the class dict; the C descriptor keeps every refusal and message.

// The descriptor class, the same in behaviour as the C field descriptor it wraps (which it asks
// for everything but a read of its own record class), and the maker of its instances.
constexpr const char* kFieldDescriptorSource =
    R"(from datetime import datetime as _datetime, timezone as _timezone
_utc = _timezone.utc


def _described(field):
    described = getattr(field, "_described", None)
    if described is None:
        raise TypeError("field descriptor is not bound to a field")
    return described


class field_descriptor:
    __slots__ = ("_described", "_owner", "_read")
    __module__ = "builtins"

    def __new__(cls, *args, **kwargs):
        raise TypeError("No constructor defined for field_descriptor")

    def __init_subclass__(cls, **kwargs):
        raise TypeError("type 'field_descriptor' is not an acceptable base type")

    def __get__(self, instance, owner=None):
        if instance is None:
            return self
        if type(instance) is getattr(self, "_owner", None):
            return self._read(instance)
        return _described(self).__get__(instance, owner)

    def __set__(self, instance, value):
        _described(self).__set__(instance, value)

    def __delete__(self, instance):
        _described(self).__delete__(instance)

    def __repr__(self):
        return repr(_described(self))

    def __setattr__(self, name, value):
        raise AttributeError(f"'field_descriptor' object has no attribute '{name}'")

    def __delattr__(self, name):
        raise AttributeError(f"'field_descriptor' object has no attribute '{name}'")

    @property
    def __doc__(self):
        described = getattr(self, "_described", None)
        return None if described is None else described.__doc__

    @property
    def __name__(self):
        described = getattr(self, "_described", None)
        return None if described is None else described.__name__


def _new_field(described, owner, read):
    field = object.__new__(field_descriptor)
    object.__setattr__(field, "_described", described)
    object.__setattr__(field, "_owner", owner)
    object.__setattr__(field, "_read", read)
    return field
)";

// The reader of one field, $READ, from the globals $Pyear etc. (its parts' member descriptors) and
// $Pslow (the C field descriptor). A date in 1..9999 without a leap second is built here (the
// nanosecond is the high half of the clock), anything else is read by the C descriptor, as is a
// text read for the first time (its bytes object is made then).
constexpr std::string_view kDateReaderSource = R"(

def $READ(record):
    year = $Pyear.__get__(record)
    if 0 < year < 10000:
        clock = $Pclock.__get__(record)
        if clock < 1000000000 << 32:
            month_day = $Pmonth_day.__get__(record)
            second = clock & 0xFFFFFFFF
            return _datetime(year, month_day & 0xFF, month_day >> 8, second // 3600,
                             second // 60 % 60, second % 60, (clock >> 32) // 1000, _utc)
    return $Pslow.__get__(record)
)";

constexpr std::string_view kTextReaderSource = R"(

def $READ(record):
    text = $Pbytes.__get__(record)
    if text is not None:
        return text.decode()
    return $Pslow.__get__(record)
)";

// The getset descriptor is taken from the class dict here, in Python, before the field descriptor
// replaces it there, and only once (a second fill of the class finds it kept): on PyPy 7.3.11 a
// getset descriptor handed to C crashes the process, so C never touches it.
constexpr std::string_view kGetsetReaderSource = R"(

if "$Pgetset" not in globals():
    $Pgetset = _filling.__dict__["$NAME"]
del _filling


def $READ(record):
    return $Pgetset.__get__(record)
)";

// The module that holds the descriptor class and every reader (process lifetime), made on first
// use.
Result<PyObject*> fields_module() {
    static PyObject* module = nullptr;
    return lasting_source_module(module, "qirex._fields", kFieldDescriptorSource);
}

// The field descriptor of `field` read in Python: its parts' member descriptors are moved from the
// class dict into the module (once: a second fill of the class finds them there), then its reader
// is compiled and wrapped with `described`, the C descriptor.
PyResult python_field(PyTypeObject* owner, std::string_view record, const DescribedField& field,
                      PyRef described) {
    auto module = fields_module();
    if (!module) return unexpected(std::move(module).error());
    PyObject* globals = PyModule_GetDict(*module);  // borrowed
    auto* owner_object = reinterpret_cast<PyObject*>(owner);
    const std::string prefix = "_" + std::string(record) + "_" + std::string(field.name) + "_";
    for (const Part& part : field.parts) {
        const std::string global = prefix + part.suffix;
        if (PyDict_GetItemString(globals, global.c_str()) != nullptr) continue;
        const std::string member = part_member_text(record, field.name, part);
        PyRef descriptor = PyRef::steal(PyObject_GetAttrString(owner_object, member.c_str()));
        if (!descriptor) return unexpected(fetch_error());
        if (PyDict_SetItemString(globals, global.c_str(), descriptor.get()) != 0 ||
            PyObject_DelAttrString(owner_object, member.c_str()) != 0) {
            return unexpected(fetch_error());
        }
    }
    if (PyDict_SetItemString(globals, (prefix + "slow").c_str(), described.get()) != 0) {
        return unexpected(fetch_error());
    }
    if (field.through_getset && PyDict_SetItemString(globals, "_filling", owner_object) != 0) {
        return unexpected(fetch_error());
    }
    const std::string read = "_read" + prefix;
    const std::string_view reader_source = field.through_getset ? kGetsetReaderSource
                                           : field.is_date      ? kDateReaderSource
                                                                : kTextReaderSource;
    const std::string source =
        substitute(reader_source, {{"$READ", read}, {"$P", prefix}, {"$NAME", field.name}});
    if (auto ran = run_source(*module, source); !ran) {
        return unexpected(std::move(ran).error());
    }
    auto reader = module_global(*module, read.c_str());
    if (!reader) return unexpected(std::move(reader).error());
    auto make = module_global(*module, "_new_field");
    if (!make) return unexpected(std::move(make).error());
    PyRef made = PyRef::steal(
        PyObject_CallFunctionObjArgs(*make, described.get(), owner_object, *reader, nullptr));
    if (!made) return unexpected(fetch_error());
    return made;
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
