// CPython: qirex's classes are C classes. qirex_factory checks them by their layout, and fills
// the C records made from C from their checked fields.
#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "factory/c_api.hpp"
#include "factory/c_values.hpp"
#include "factory/registered_classes.hpp"
#include "types/class_scheme.hpp"
#include "types/enums.hpp"
#include "types/records.hpp"

namespace qirex::factory {

namespace {

// The class attributes whose names do not begin with "__", in the class dict's order; an
// interrupt while reading them is the error.
Result<std::vector<std::string>> own_attribute_names(PyObject* cls) {
    std::vector<std::string> names;
    PyRef dict = PyRef::steal(PyObject_GetAttrString(cls, "__dict__"));
    if (!dict) return unexpected(fetch_error());
    PyRef keys = PyRef::steal(PyMapping_Keys(dict.get()));
    if (!keys) return unexpected(fetch_error());
    const Py_ssize_t n = PyList_Size(keys.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* key = PyList_GetItem(keys.get(), i);  // borrowed
        Py_ssize_t size = 0;
        const char* text =
            key != nullptr && PyUnicode_Check(key) ? PyUnicode_AsUTF8AndSize(key, &size) : nullptr;
        if (text == nullptr) {
            if (PyErr_Occurred() != nullptr) return unexpected(fetch_error());
            continue;
        }
        std::string name(text, static_cast<std::size_t>(size));
        if (!name.starts_with("__")) names.push_back(std::move(name));
    }
    return names;
}

// Flags and instance size (a class, of the right name: take_class checked that).
Status check_class_object(PyObject* object, std::string_view name, std::size_t basic_size) {
    auto* type = reinterpret_cast<PyTypeObject*>(object);
    // qirex's classes are heap classes that cannot be subclassed.
    if ((type->tp_flags & Py_TPFLAGS_BASETYPE) != 0 ||
        (type->tp_flags & Py_TPFLAGS_HEAPTYPE) == 0) {
        return unexpected(differs(name, "other flags"));
    }
    if (static_cast<std::size_t>(type->tp_basicsize) != basic_size || type->tp_itemsize != 0) {
        return unexpected(differs(name, "another instance layout"));
    }
    return {};
}

// The record class's attributes are exactly its fields, in declared order in its tp_getset.
template <const auto& Table>
Status check_fields(PyObject* cls) {
    constexpr std::size_t kCount = std::remove_cvref_t<decltype(Table)>::kFieldCount;
    const auto expected = std::apply(
        [](const auto&... field) { return std::array<std::string_view, kCount>{field.name...}; },
        Table.fields);
    auto names = own_attribute_names(cls);
    if (!names) return unexpected(std::move(names).error());
    bool same = names->size() == kCount;
    for (const std::string& name : *names) {
        same = same && std::find(expected.begin(), expected.end(), name) != expected.end();
    }
    const PyGetSetDef* getset = reinterpret_cast<PyTypeObject*>(cls)->tp_getset;
    for (std::size_t i = 0; same && i < kCount; ++i) {
        same = getset != nullptr && getset[i].name != nullptr && getset[i].name == expected[i];
    }
    same = same && getset[kCount].name == nullptr;
    if (!same) return unexpected(differs(Table.name, "other fields"));
    return {};
}

// Every member is an instance of the class holding its place in the declared order.
Status check_members(PyObject* cls, EnumId id) {
    const EnumTable& table = enum_table(id);
    for (std::size_t i = 0; i < table.members.size(); ++i) {
        PyRef member = PyRef::steal(PyObject_GetAttrString(cls, table.members[i].data()));
        if (!member) {
            if (!clear_unless_interrupt()) return unexpected(fetch_error());
            return unexpected(differs(table.name, "other members"));
        }
        if (Py_TYPE(member.get()) != reinterpret_cast<PyTypeObject*>(cls) ||
            reinterpret_cast<const EnumObject*>(member.get())->value != i) {
            return unexpected(differs(table.name, "other members"));
        }
    }
    return {};
}

}  // namespace

Status prepare_class_checks(PyObject* /*qirex*/) {
    return {};
}

Status check_record_class(PyObject* cls, RecordId id) {
    constexpr Status (*kChecks[])(PyObject*) = {
#define QIREX_CHECK_RECORD(Name)                                                               \
    [](PyObject* c) -> Status {                                                                \
        if (auto checked = check_class_object(c, k##Name##Table.name,                          \
                                              sizeof(RecordObject<FieldsOf<k##Name##Table>>)); \
            !checked) {                                                                        \
            return checked;                                                                    \
        }                                                                                      \
        return check_fields<k##Name##Table>(c);                                                \
    },
        QIREX_RECORDS(QIREX_CHECK_RECORD)
#undef QIREX_CHECK_RECORD
    };
    return kChecks[static_cast<std::size_t>(id)](cls);
}

Status check_enum_class(PyObject* cls, EnumId id) {
    if (auto checked = check_class_object(cls, enum_table(id).name, sizeof(EnumObject)); !checked) {
        return checked;
    }
    return check_members(cls, id);
}

// The one place where a C record is filled: its Fields struct built from the field values, then
// moved into a new instance of the class qirex registered. The first failing field ends the call,
// its error prefixed with the field's name (and the record's position in its source).
template <RecordId Id>
PyResult make_record(const typename CRecord<Id>::Struct& c, std::int64_t position) {
    constexpr const auto& kTable = CRecord<Id>::kTable;
    using Fields = FieldsOf<kTable>;
    Fields fields{};
    std::optional<ModuleError> failure;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        const auto read_one = [&](const auto& field, const auto& value) {
            auto checked = check_c_field(field, value);
            if (!checked) [[unlikely]] {
                const std::string name = field_shown(field.name, position);
                failure.emplace(
                    field_error(name, c_fault_error(field, name, value, checked.error())));
                return false;
            }
            using Stored = typename std::remove_cvref_t<decltype(field)>::Value;
            fields.*(field.kMember) = Stored(*checked);
            return true;
        };
        (read_one(std::get<I>(kTable.fields), c.*std::get<I>(CRecord<Id>::kMembers)) && ...);
    }
    (std::make_index_sequence<std::tuple_size_v<decltype(CRecord<Id>::kMembers)>>());
    if (failure) return unexpected(std::move(*failure));

    auto instance = allocate_instance(record_type(Id));
    if (!instance) return instance;
    // Nothing can fail from here on: the instance never holds half-made fields.
    new (&reinterpret_cast<RecordObject<Fields>*>(instance->get())->fields)
        Fields(std::move(fields));
    return instance;
}

#define QIREX_MAKE_RECORD(Name)                    \
    template PyResult make_record<RecordId::Name>( \
        const typename CRecord<RecordId::Name>::Struct& fields, std::int64_t position);
QIREX_RECORDS(QIREX_MAKE_RECORD)
#undef QIREX_MAKE_RECORD

PyResult make_enum(EnumId id, enum_value_t value) {
    return make_enum_instance_of(enum_type(id), value);
}

}  // namespace qirex::factory
