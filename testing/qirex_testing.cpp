// _qirex_testing: test support for qirex, built only with QIREX_TESTING_MODULE=ON and never part
// of the distributed wheel.
//
// No operation of qirex creates a record, so the tests make their Pair, Candle, Order and
// Position instances here. The instances belong to the very class objects that the imported
// qirex registered: a class built here from the same scheme would be a second, different class.
// This module fills the native layout of types/records.hpp, which both modules compile.
//
// It also builds a few throwaway classes through the class scheme, to show how a failed class
// creation is reported.
#include <array>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "call_frame.hpp"
#include "conversions.hpp"
#include "helpers/datetime_interchange.hpp"
#include "types/class_scheme.hpp"
#include "types/records.hpp"

namespace qirex::testing {

namespace {

// ---- Field values from arguments. A ValueError names the field; a TypeError gets the argument
// prefix of the call frame's conversions.

ModuleError outside(std::string_view field, PyObject* value, std::string_view range) {
    std::string message(field);
    message += ": ";
    message += text_of(value);
    message += " is outside ";
    message += range;
    return ModuleError::lazy(PyExc_ValueError, std::move(message));
}

// An int or an object with __index__, within [min, max].
Result<std::int64_t> read_integer(std::string_view field, PyObject* argument, std::int64_t min,
                                  std::int64_t max, std::string_view range) {
    PyRef index = PyRef::steal(PyNumber_Index(argument));
    if (!index) return unexpected(fetch_error());
    int overflow = 0;
    const long value = PyLong_AsLongAndOverflow(index.get(), &overflow);
    if (value == -1 && PyErr_Occurred() != nullptr) return unexpected(fetch_error());
    if (overflow != 0 || value < min || value > max) {
        return unexpected(outside(field, index.get(), range));
    }
    return static_cast<std::int64_t>(value);
}

Status read_value(std::string_view /*field*/, PyObject* argument, double& out) {
    auto value = to_double(argument);
    if (!value) return unexpected(std::move(value).error());
    out = *value;
    return {};
}

Status read_value(std::string_view field, PyObject* argument, std::int64_t& out) {
    auto value = read_integer(field, argument, std::numeric_limits<std::int64_t>::min(),
                              std::numeric_limits<std::int64_t>::max(), "the signed 64-bit range");
    if (!value) return unexpected(std::move(value).error());
    out = *value;
    return {};
}

Status read_value(std::string_view field, PyObject* argument, std::int32_t& out) {
    auto value = read_integer(field, argument, std::numeric_limits<std::int32_t>::min(),
                              std::numeric_limits<std::int32_t>::max(), "the signed 32-bit range");
    if (!value) return unexpected(std::move(value).error());
    out = static_cast<std::int32_t>(*value);
    return {};
}

Status read_value(std::string_view /*field*/, PyObject* argument, Utf8Text& out) {
    auto text = to_utf8(argument);  // a lone surrogate fails here (UnicodeEncodeError)
    if (!text) return unexpected(std::move(text).error());
    out = Utf8Text(*text);
    return {};
}

template <EnumId E>
Status read_value(std::string_view field, PyObject* argument, EnumValue<E>& out) {
    std::string range = "the values of ";
    range += enum_table(E).name;
    range += " (0 to " + std::to_string(member_count(E) - 1) + ")";
    auto value =
        read_integer(field, argument, 0, static_cast<std::int64_t>(member_count(E) - 1), range);
    if (!value) return unexpected(std::move(value).error());
    out.value = static_cast<enum_value_t>(*value);
    return {};
}

// A datetime whose tzinfo is UTC; naive and other zones are refused by from_py_datetime.
Status read_value(std::string_view /*field*/, PyObject* argument, UtcDateTime& out) {
    auto instant = from_py_datetime(argument);
    if (!instant) return unexpected(std::move(instant).error());
    out = *instant;
    return {};
}

// ---- new_pair, new_candle, new_order, new_position.

// qirex's registered record classes, in RecordId order (strong references, process lifetime).
std::array<PyTypeObject*, 4> g_record_types{};

constexpr std::array<std::string_view, 4> kFunctionNames = {"new_pair", "new_candle", "new_order",
                                                            "new_position"};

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
    using Fields = typename std::remove_cvref_t<decltype(Table)>::Fields;
    static constexpr std::size_t kArity = std::remove_cvref_t<decltype(Table)>::kFieldCount;
    static constexpr CallSignature<kArity> signature{kFunctionNames[static_cast<std::size_t>(Id)],
                                                     parameter_names<Table>()};

    static PyResult call(const ArgumentSlots<kArity>& args) {
        Fields fields{};
        std::optional<ModuleError> failure;
        std::apply(
            [&](const auto&... field) {
                std::size_t i = 0;
                const auto read_one = [&](const auto& f) {
                    auto read =
                        for_argument(f.name, read_value(f.name, args[i++], fields.*(f.kMember)));
                    const bool ok = static_cast<bool>(read);
                    if (!ok) failure.emplace(std::move(read).error());
                    return ok;
                };
                (read_one(field) && ...);  // the first failing field ends the call
            },
            Table.fields);
        if (failure) return unexpected(std::move(*failure));

        auto instance = allocate_instance(g_record_types[static_cast<std::size_t>(Id)]);
        if (!instance) return instance;
        // Nothing can fail from here on: the instance never holds half-made fields.
        new (&reinterpret_cast<RecordObject<Fields>*>(instance->get())->fields)
            Fields(std::move(fields));
        return instance;
    }
};

using NewPair = NewRecord<kPairTable, RecordId::Pair>;
using NewCandle = NewRecord<kCandleTable, RecordId::Candle>;
using NewOrder = NewRecord<kOrderTable, RecordId::Order>;
using NewPosition = NewRecord<kPositionTable, RecordId::Position>;

// Each class must have the layout this module fills.
Status find_record_types() {
    PyRef qirex = PyRef::steal(PyImport_ImportModule("qirex"));
    if (!qirex) return unexpected(fetch_error());
    const std::array<std::pair<std::string_view, std::size_t>, 4> expected = {{
        {kPairTable.name, sizeof(RecordObject<PairFields>)},
        {kCandleTable.name, sizeof(RecordObject<CandleFields>)},
        {kOrderTable.name, sizeof(RecordObject<OrderFields>)},
        {kPositionTable.name, sizeof(RecordObject<PositionFields>)},
    }};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto [name, size] = expected[i];
        PyRef cls = PyRef::steal(PyObject_GetAttrString(qirex.get(), name.data()));
        if (!cls) return unexpected(fetch_error());
        if (!PyType_Check(cls.get()) ||
            static_cast<std::size_t>(reinterpret_cast<PyTypeObject*>(cls.get())->tp_basicsize) !=
                size) {
            return unexpected(ModuleError::lazy(
                PyExc_ImportError,
                "qirex." + std::string(name) + " does not have the layout _qirex_testing fills"));
        }
        g_record_types[i] = reinterpret_cast<PyTypeObject*>(cls.release());
    }
    return {};
}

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

// ---- The module.

template <class F>
constexpr PyCFunction fastcall_entry() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fastcall_frame<F>));
}

constexpr int kFastcall = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef g_functions[] = {
    {"new_pair", fastcall_entry<NewPair>(), kFastcall, nullptr},
    {"new_candle", fastcall_entry<NewCandle>(), kFastcall, nullptr},
    {"new_order", fastcall_entry<NewOrder>(), kFastcall, nullptr},
    {"new_position", fastcall_entry<NewPosition>(), kFastcall, nullptr},
    {"class_with_failing_member", &noargs_frame<&class_object<g_member_fails>>, METH_NOARGS,
     nullptr},
    {"instance_of_class_with_failing_member", &noargs_frame<&instance_of<g_member_fails>>,
     METH_NOARGS, nullptr},
    {"class_with_failing_store", &noargs_frame<&class_object<g_store_fails>>, METH_NOARGS, nullptr},
    {"class_with_failing_spec", &noargs_frame<&class_object<g_spec_fails>>, METH_NOARGS, nullptr},
    {"class_asking_for_itself", &noargs_frame<&class_object<g_asks_for_itself>>, METH_NOARGS,
     nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef g_definition = {
    PyModuleDef_HEAD_INIT,
    "_qirex_testing",
    "Test support for qirex: makes record instances.",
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
    if (auto found = find_record_types(); !found) return unexpected(std::move(found).error());
    return module;
}

}  // namespace

}  // namespace qirex::testing

PyMODINIT_FUNC PyInit__qirex_testing(void) {
    return qirex::run_frame([] { return qirex::testing::initialise_module(); });
}
