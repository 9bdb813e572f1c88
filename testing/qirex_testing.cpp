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
#include "method_def.hpp"
#include "types/class_scheme.hpp"
#include "types/dotted_texts.hpp"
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
    const auto value = int64_of(index.get());
    if (!value || *value < min || *value > max) {
        return unexpected(outside(field, index.get(), range));
    }
    return *value;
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

// ---- new_pair, new_candle, new_order, new_position: one maker per record class.

// qirex's registered record classes, in RecordId order (strong references, process lifetime).
std::array<PyTypeObject*, kRecordCount> g_record_types{};

// "new_" and the class name in snake case: "Pair" -> "new_pair", "OrderBook" -> "new_order_book".
constexpr std::size_t maker_name_size(std::string_view class_name) {
    std::size_t size = 4;
    for (std::size_t i = 0; i < class_name.size(); ++i) {
        const char c = class_name[i];
        size += (i > 0 && c >= 'A' && c <= 'Z') ? 2 : 1;
    }
    return size;
}

inline constexpr std::size_t kMakerNamesBytes = [] {
    std::size_t total = 0;
    for (std::string_view name : kRecordNames) total += maker_name_size(name) + 1;
    return total;
}();

// The makers' names, in RecordId order, each followed by a NUL byte.
inline constexpr auto kMakerNames = [] {
    DottedTexts<kMakerNamesBytes, kRecordCount> out;
    std::size_t at = 0;
    for (std::size_t r = 0; r < kRecordCount; ++r) {
        out.offsets[r] = static_cast<std::uint32_t>(at);
        for (char c : std::string_view("new_")) out.bytes[at++] = c;
        const std::string_view name = kRecordNames[r];
        for (std::size_t i = 0; i < name.size(); ++i) {
            const char c = name[i];
            const bool upper = c >= 'A' && c <= 'Z';
            if (upper && i > 0) out.bytes[at++] = '_';
            out.bytes[at++] = upper ? static_cast<char>(c - 'A' + 'a') : c;
        }
        out.sizes[r] = static_cast<std::uint32_t>(at - out.offsets[r]);
        out.bytes[at++] = '\0';
    }
    return out;
}();

static_assert(kMakerNames.view(static_cast<std::size_t>(RecordId::Pair)) == "new_pair");
static_assert(kMakerNames.view(static_cast<std::size_t>(RecordId::Position)) == "new_position");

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
    using Fields = FieldsOf<Table>;
    static constexpr std::size_t kArity = std::remove_cvref_t<decltype(Table)>::kFieldCount;
    static constexpr CallSignature<kArity> signature{kMakerNames.view(static_cast<std::size_t>(Id)),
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

// The instance size of each record class, in RecordId order: what this module fills.
constexpr std::array<std::size_t, kRecordCount> kRecordSizes{
#define QIREX_RECORD_SIZE(Name) sizeof(RecordObject<FieldsOf<k##Name##Table>>),
    QIREX_RECORDS(QIREX_RECORD_SIZE)
#undef QIREX_RECORD_SIZE
};

// Each class must have the layout this module fills.
Status find_record_types() {
    PyRef qirex = PyRef::steal(PyImport_ImportModule("qirex"));
    if (!qirex) return unexpected(fetch_error());
    for (std::size_t i = 0; i < kRecordCount; ++i) {
        const std::string_view name = kRecordNames[i];
        PyRef cls = PyRef::steal(PyObject_GetAttrString(qirex.get(), name.data()));
        if (!cls) return unexpected(fetch_error());
        if (!PyType_Check(cls.get()) ||
            static_cast<std::size_t>(reinterpret_cast<PyTypeObject*>(cls.get())->tp_basicsize) !=
                kRecordSizes[i]) {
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

PyMethodDef g_functions[] = {
#define QIREX_RECORD_MAKER(Name) \
    fastcall_method<NewRecord<k##Name##Table, RecordId::Name>>(nullptr),
    QIREX_RECORDS(QIREX_RECORD_MAKER)
#undef QIREX_RECORD_MAKER
        noargs_method<&class_object<g_member_fails>>("class_with_failing_member", nullptr),
    noargs_method<&instance_of<g_member_fails>>("instance_of_class_with_failing_member", nullptr),
    noargs_method<&class_object<g_store_fails>>("class_with_failing_store", nullptr),
    noargs_method<&class_object<g_spec_fails>>("class_with_failing_spec", nullptr),
    noargs_method<&class_object<g_asks_for_itself>>("class_asking_for_itself", nullptr),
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
