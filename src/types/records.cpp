#include "types/records.hpp"

#include <array>
#include <cstddef>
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

template <const auto& Table>
void release(PyObject* self) {
    using Fields = FieldsOf<Table>;
    reinterpret_cast<RecordObject<Fields>*>(self)->fields.~Fields();  // frees the text buffers
    free_instance(self);
}

// ---- How each field is read: a getset entry per field, whose getter builds a new object on
// every read.

template <class F>
constexpr PyGetSetDef getset_entry(const F& field) {
    return {field.name.data(), &getter_frame<&read_field<F::kMember>>, nullptr, field.doc, nullptr};
}

// One read-only getset entry per field, in declared order, then the terminating entry.
template <const auto& Table>
constexpr auto getset_of() {
    constexpr std::size_t kCount = std::remove_cvref_t<decltype(Table)>::kFieldCount;
    return std::apply(
        [](const auto&... field) {
            return std::array<PyGetSetDef, kCount + 1>{getset_entry(field)..., PyGetSetDef{}};
        },
        Table.fields);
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

    // The interpreter keeps a pointer to this array for the life of the class.
    static constinit inline auto getset = getset_of<Table>();

    static constexpr ClassDefinition definition{
        .name = Table.name,
        .spec_name = kSpecNames.c_str(static_cast<std::size_t>(Id)),
        .doc = Table.doc,
        .basic_size = static_cast<int>(sizeof(RecordObject<Fields>)),
        .getset = getset.data(),
        .dealloc = &dealloc_frame<&release<Table>>,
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
