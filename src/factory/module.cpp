// qirex_factory._native: the Python factory (new_pair, new_candle, new_order, new_position) and
// the capsule `_C_API` holding the C API's table. The package qirex_factory (python/) re-exports
// both.
//
// A Python call converts its arguments into the C struct of its record, borrowing each text's
// UTF-8 from its str, and hands it to the very function of the C API's table: a record is filled
// in one place, whichever way it is asked for.
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "call_frame.hpp"
#include "conversions.hpp"
#include "factory/c_api.hpp"
#include "factory/maker_docs.hpp"
#include "factory/registered_classes.hpp"
#include "factory/sources.hpp"
#include "factory/value_errors.hpp"
#include "helpers/datetime_interchange.hpp"
#include "method_def.hpp"
#include "pypy/factory.hpp"  // what these two declare is built and called on PyPy alone
#include "pypy/sources.hpp"
#include "types/dotted_texts.hpp"
#include "types/enums.hpp"
#include "types/records.hpp"

namespace qirex::factory {

namespace {

// ---- An argument in the C form of its field. `Value` is the record's type for the field.

template <class Value>
struct As {};

// An int object's own value as a float, correctly rounded, never through a __float__ a subclass
// overrides (PyPy's PyLong_AsDouble calls it): OverflowError beyond the float range.
Result<double> float_of_int(PyObject* integer) {
    if (auto value = int64_of(integer)) return static_cast<double>(*value);  // rounds to nearest
    // int's own conversion, which reads the value of a subclass instance as well.
    PyRef converted = PyRef::steal(PyLong_Type.tp_as_number->nb_float(integer));
    if (!converted) return unexpected(fetch_error());
    return PyFloat_AS_DOUBLE(converted.get());
}

// Whether the object's class (not the object itself, nor its metaclass) has `name`, as the
// interpreter looks up a special method; true when the name could not be made.
bool class_has(PyObject* object, PyObject* name) {
    return name == nullptr || _PyType_Lookup(Py_TYPE(object), name) != nullptr;
}

// A float field's value from anything but an exact float: a float or int subclass by its own
// value (bool, IntEnum members, numpy.float64), never through a __float__ or __index__ it
// overrides; any other object through its __float__ (Decimal, Fraction, numpy.float32), else its
// __index__ (numpy.int64), the order float() takes them in. Anything else, text included, is the
// interpreter's TypeError "must be real number, not str". PyPy's own PyFloat_AsDouble calls a
// float subclass's __float__, knows no __index__ and lets a __float__ that returns a float subclass
// pass without the DeprecationWarning; this reads both interpreters alike, a __float__ through
// PyNumber_Float (which is float() on PyPy).
[[gnu::noinline]] Result<double> real_number(PyObject* argument) {
    if (PyFloat_Check(argument)) return PyFloat_AS_DOUBLE(argument);
    if (PyLong_Check(argument)) return float_of_int(argument);
    static PyObject* const float_name = [] {
        PyObject* name = PyUnicode_InternFromString("__float__");
        if (name == nullptr) PyErr_Clear();  // then PyFloat_AsDouble reads every such object
        return name;
    }();
    if (float_name != nullptr && class_has(argument, float_name)) {
        PyRef number =
            PyRef::steal(PyNumber_Float(argument));  // never a text: str has no __float__
        if (!number) return unexpected(fetch_error());
        return PyFloat_AS_DOUBLE(number.get());
    }
    if (float_name != nullptr && PyIndex_Check(argument)) {
        PyRef index = PyRef::steal(PyNumber_Index(argument));
        if (!index) return unexpected(fetch_error());
        return float_of_int(index.get());
    }
    const double value = PyFloat_AsDouble(argument);
    if (value == -1.0 && PyErr_Occurred() != nullptr) return unexpected(fetch_error());
    return value;
}

Status read_argument(As<double>, PyObject* argument, double& out) {
    if (PyFloat_CheckExact(argument)) [[likely]] {
        out = PyFloat_AS_DOUBLE(argument);
        return {};
    }
    auto value = real_number(argument);
    if (!value) return unexpected(std::move(value).error());
    out = *value;
    return {};
}

Status read_argument(As<std::int64_t>, PyObject* argument, std::int64_t& out) {
    auto value = to_int64(argument);
    if (!value) return unexpected(std::move(value).error());
    out = *value;
    return {};
}

Status read_argument(As<std::int32_t>, PyObject* argument, std::int32_t& out) {
    auto value = to_int64(argument);
    if (!value) return unexpected(std::move(value).error());
    if (*value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max()) {
        return unexpected(ModuleError::lazy(
            PyExc_ValueError, std::to_string(*value) + " is outside the signed 32-bit range"));
    }
    out = static_cast<std::int32_t>(*value);
    return {};
}

// The UTF-8 form is the str's own (valid while the argument lives: through the call).
Status read_argument(As<Utf8Text>, PyObject* argument, QirexText& out) {
    auto text = to_utf8(argument);  // a lone surrogate fails here (UnicodeEncodeError)
    if (!text) return unexpected(std::move(text).error());
    out = QirexText{text->data(), text->size()};
    return {};
}

// A member of the field's class, or an int (bool and int subclasses by their value, never through
// __int__); a member of another enumeration, or anything else, is a TypeError. The C API checks the
// range.
template <EnumId E>
Status read_argument(As<EnumValue<E>>, PyObject* argument, std::int64_t& out) {
    PyTypeObject* cls = enum_type(E);
    if (Py_TYPE(argument) == cls) [[likely]] {
        if constexpr (kIsPyPy) {
            // A Python class's instance: its value is what its int() gives, checked by the C API
            // like any other.
            PyRef value = PyRef::steal(PyNumber_Long(argument));
            if (!value) return unexpected(fetch_error());
            const auto number = int64_of(value.get());
            if (!number) return unexpected(outside_enum(E, text_of(value.get())));
            out = *number;
        } else {
            out = reinterpret_cast<const EnumObject*>(argument)->value;
        }
        return {};
    }
    if (PyLong_Check(argument)) {
        if (auto value = int64_of(argument)) {
            out = *value;
            return {};
        }
        return unexpected(outside_enum(E, text_of(argument)));
    }
    return unexpected(conversion_error(argument, enum_table(E).name));
}

Status read_argument(As<UtcDateTime>, PyObject* argument, QirexTime& out) {
    auto instant = from_py_datetime(argument);
    if (!instant) return unexpected(std::move(instant).error());
    out = QirexTime{to_unix_seconds(*instant), instant->nanosecond};
    return {};
}

// ---- new_pair, new_candle, new_order, new_position.

template <const auto& Table>
constexpr auto parameter_names() {
    return std::apply(
        [](const auto&... field) {
            return std::array<std::string_view, sizeof...(field)>{field.name...};
        },
        Table.fields);
}

// new_<record>(<every field in declared order>): a new instance of qirex's class.
template <const auto& Table, RecordId Id>
struct NewRecord {
    static constexpr std::size_t kArity = std::remove_cvref_t<decltype(Table)>::kFieldCount;
    static constexpr CallSignature<kArity> signature{kMakerNames.view(static_cast<std::size_t>(Id)),
                                                     parameter_names<Table>()};
    using Struct = typename CRecord<Id>::Struct;

    static PyResult call(const ArgumentSlots<kArity>& args) {
        Struct c{};
        std::optional<ModuleError> failure;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            const auto read_one = [&](const auto& field, PyObject* argument, auto& out) {
                using Value = typename std::remove_cvref_t<decltype(field)>::Value;
                Status read = read_argument(As<Value>{}, argument, out);
                if (!read) failure.emplace(field_error(field.name, std::move(read).error()));
                return !failure;
            };
            (read_one(std::get<I>(Table.fields), args[I], c.*std::get<I>(CRecord<Id>::kMembers)) &&
             ...);
        }
        (std::make_index_sequence<kArity>());
        if (failure) return unexpected(std::move(*failure));
        PyObject* made = CRecord<Id>::kMake(&c);
        // The C API raised its error already: it stays pending, and passes unchanged.
        if (made == nullptr) [[unlikely]] {
            return unexpected(ModuleError::pending(PyErr_Occurred()));
        }
        return PyRef::steal(made);
    }
};

// ---- read(source, batch): the records of a record source. The package's read() gives `batch`
// its default. On PyPy the reader is Python (src/pypy/sources.py), which replaces this function.

#ifndef PYPY_VERSION
struct ReadSource {
    static constexpr CallSignature<2> signature{"read", {"source", "batch"}};
    static PyResult call(const ArgumentSlots<2>& args) { return read_source(args[0], args[1]); }
};
#endif

// ---- The module.

PyMethodDef g_functions[] = {
#define QIREX_RECORD_MAKER(Name)                                \
    fastcall_method<NewRecord<k##Name##Table, RecordId::Name>>( \
        kMakerDoc<k##Name##Table, RecordId::Name>.data()),
    QIREX_RECORDS(QIREX_RECORD_MAKER)
#undef QIREX_RECORD_MAKER
#ifndef PYPY_VERSION
        fastcall_method<ReadSource>(nullptr),
#endif
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef g_definition = {
    PyModuleDef_HEAD_INIT,
    "qirex_factory._native",
    "Makes qirex records: the Python factory and the C API's capsule.",
    0,
    g_functions,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

PyResult initialise_module() {
    if (auto found = find_registered_classes(); !found) return unexpected(std::move(found).error());
    PyRef module = PyRef::steal(PyModule_Create2(&g_definition, PYTHON_API_VERSION));
    if (!module) return unexpected(fetch_error());
#ifdef PYPY_VERSION
    // PyPy: the makers become Python that the JIT compiles, making qirex's Python classes.
    std::array<const char*, kRecordCount> names{};
    for (std::size_t i = 0; i < kRecordCount; ++i) names[i] = g_functions[i].ml_name;
    if (auto installed = install_makers(module.get(), names); !installed) {
        return unexpected(std::move(installed).error());
    }
    if (auto installed = install_reader(module.get()); !installed) {
        return unexpected(std::move(installed).error());
    }
#endif
    // The table is constant and lives as long as the process: the capsule has no destructor.
    PyRef capsule = PyRef::steal(PyCapsule_New(const_cast<QirexFactoryAPI*>(&kFactoryApi),
                                               QIREX_FACTORY_CAPSULE_NAME, nullptr));
    if (!capsule) return unexpected(fetch_error());
    if (PyModule_AddObject(module.get(), "_C_API", capsule.get()) != 0) {
        return unexpected(fetch_error());
    }
    (void)capsule.release();  // the module holds it now
    return module;
}

}  // namespace

}  // namespace qirex::factory

PyMODINIT_FUNC PyInit__native(void) {
    return qirex::run_frame([] { return qirex::factory::initialise_module(); });
}
