#include "types/records.hpp"

#include <array>

#include "call_frame.hpp"
#include "conversions.hpp"
#include "helpers/datetime_interchange.hpp"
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
    const std::string_view bytes = text.view();
    PyObject* result =
        PyUnicode_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
    if (result == nullptr) return unexpected(api_call_failed());
    return PyRef::steal(result);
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

// ---- The classes.

template <class F>
constexpr PyGetSetDef getset_entry(const F& field) {
    return {field.name.data(), &getter_frame<&read_field<F::kMember>>, nullptr, field.doc, nullptr};
}

// One read-only entry per field in declared order, then the terminating entry.
template <const auto& Table>
constexpr auto getset_of() {
    return std::apply(
        [](const auto&... field) {
            return std::array<PyGetSetDef, sizeof...(field) + 1>{
                {getset_entry(field)..., PyGetSetDef{}}};
        },
        Table.fields);
}

inline constexpr std::array<DottedPair, 4> kSpecNamePairs{{
    {"builtins", kPairTable.name},
    {"builtins", kCandleTable.name},
    {"builtins", kOrderTable.name},
    {"builtins", kPositionTable.name},
}};
inline constexpr auto kSpecNames =
    join_dotted<dotted_bytes(kSpecNamePairs), kSpecNamePairs.size()>(kSpecNamePairs);

template <const auto& Table, RecordId Id>
struct RecordClass {
    using Fields = typename std::remove_cvref_t<decltype(Table)>::Fields;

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
        .dealloc = &dealloc_frame<&release<Fields>>,
    };
    static constinit inline LazyClass lazy{definition};
};

constexpr std::array<LazyClass*, 4> kClasses{
    &RecordClass<kPairTable, RecordId::Pair>::lazy,
    &RecordClass<kCandleTable, RecordId::Candle>::lazy,
    &RecordClass<kOrderTable, RecordId::Order>::lazy,
    &RecordClass<kPositionTable, RecordId::Position>::lazy,
};

}  // namespace

Result<PyObject*> record_class_object(RecordId id) {
    auto type = kClasses[static_cast<std::size_t>(id)]->get();
    if (!type) return unexpected(std::move(type).error());
    return reinterpret_cast<PyObject*>(*type);
}

}  // namespace qirex
