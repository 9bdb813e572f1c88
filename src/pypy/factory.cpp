// PyPy: qirex's classes are Python classes (src/pypy/classes.py), so qirex_factory makes their
// records in Python too (src/pypy/makers.py): the makers of the Python factory, and the builders
// that the C API's table hands each record to, checked and turned into words
// (factory/record_words.hpp). Built in place of factory/c_classes.cpp, whose C records CPython
// keeps.
#include "pypy/factory.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "embedded/pypy/makers.py.hpp"
#include "factory/c_api.hpp"
#include "factory/record_words.hpp"
#include "factory/registered_classes.hpp"
#include "python_source.hpp"

namespace qirex::factory {

namespace {

// qirex's namespace of its classes (sys.modules["qirex._classes"]), once qirex_factory is
// imported; a strong reference for the life of the process.
PyObject* g_classes = nullptr;

// Each record's builder from words at an address, in registration order; set by install_makers.
std::array<PyObject*, kRecordCount> g_builders{};

// The namespace of makers.py, once install_makers has run it; for the life of the process.
PyObject* g_makers = nullptr;

// The words a record crosses in: a few buffers a thread, each with its address as an int made
// once. A record made while the previous one is being built (a signal handler's, a finalizer's)
// takes the next buffer. Plain data, so that no thread-exit destructor is needed.
constexpr std::size_t kBufferDepth = 8;
thread_local std::int64_t t_words[kBufferDepth][kMaxWordCount];
thread_local PyObject* t_addresses[kBufferDepth];
thread_local std::size_t t_depth = 0;

// The item `index` of the sequence attribute `name` of the classes' namespace (a new reference).
PyResult namespace_item(const char* name, std::size_t index) {
    PyRef sequence = PyRef::steal(PyObject_GetAttrString(g_classes, name));
    if (!sequence) return unexpected(fetch_error());
    PyRef item = PyRef::steal(PySequence_GetItem(sequence.get(), static_cast<Py_ssize_t>(index)));
    if (!item) return unexpected(fetch_error());
    return item;
}

// Whether `cls` is the class kept under `name` (enums, records) at `index` in the namespace.
Status check_class(PyObject* cls, const char* name, std::size_t index, std::string_view shown) {
    auto entry = namespace_item(name, index);
    if (!entry) return unexpected(std::move(entry).error());
    PyRef made = PyRef::steal(PyObject_GetAttrString(entry->get(), "cls"));
    if (!made) return unexpected(fetch_error());
    if (made.get() != cls) return unexpected(differs(shown, "not the class qirex made"));
    return {};
}

// The Python record built from `words` (kWordCount<Id> of them, filled).
PyResult build(RecordId id, PyObject* address) {
    PyObject* builder = g_builders[static_cast<std::size_t>(id)];
    if (builder == nullptr) [[unlikely]] {
        return unexpected(ModuleError::fault("qirex_factory's builders are not installed"));
    }
    PyRef record = PyRef::steal(PyObject_CallOneArg(builder, address));
    if (!record) return unexpected(fetch_error());
    return record;
}

}  // namespace

Status prepare_class_checks(PyObject* /*qirex*/) {
    if (g_classes != nullptr) return {};
    PyObject* classes = PyDict_GetItemString(PyImport_GetModuleDict(), "qirex._classes");
    if (classes == nullptr) {
        return unexpected(ModuleError::lazy(
            PyExc_ImportError,
            "qirex shows none of its classes in sys.modules['qirex._classes']: qirex was "
            "replaced or tampered with, or comes from another build"));
    }
    g_classes = new_ref(classes);
    return {};
}

Status check_record_class(PyObject* cls, RecordId id) {
    const auto i = static_cast<std::size_t>(id);
    return check_class(cls, "records", i, kRecordNames[i]);
}

// Every member is the one qirex made for its place in the declared order.
Status check_enum_class(PyObject* cls, EnumId id) {
    const auto i = static_cast<std::size_t>(id);
    const EnumTable& table = enum_table(id);
    if (auto checked = check_class(cls, "enums", i, table.name); !checked) return checked;
    auto enumeration = namespace_item("enums", i);
    if (!enumeration) return unexpected(std::move(enumeration).error());
    PyRef members = PyRef::steal(PyObject_GetAttrString(enumeration->get(), "members"));
    if (!members) return unexpected(fetch_error());
    for (std::size_t m = 0; m < table.members.size(); ++m) {
        PyRef member = PyRef::steal(PyObject_GetAttrString(cls, table.members[m].data()));
        if (!member) {
            if (!clear_unless_interrupt()) return unexpected(fetch_error());
            return unexpected(differs(table.name, "other members"));
        }
        PyRef made = PyRef::steal(PySequence_GetItem(members.get(), static_cast<Py_ssize_t>(m)));
        if (!made) return unexpected(fetch_error());
        if (member.get() != made.get()) return unexpected(differs(table.name, "other members"));
    }
    return {};
}

template <RecordId Id>
PyResult make_record(const typename CRecord<Id>::Struct& c, std::int64_t position) {
    if (t_depth < kBufferDepth) [[likely]] {
        const std::size_t depth = t_depth;
        std::int64_t* words = t_words[depth];
        if (t_addresses[depth] == nullptr) [[unlikely]] {
            t_addresses[depth] = PyLong_FromVoidPtr(words);
            if (t_addresses[depth] == nullptr) return unexpected(fetch_error());
        }
        if (auto filled = to_words<Id>(c, words, position); !filled) {
            return unexpected(std::move(filled).error());
        }
        ++t_depth;
        PyResult made = build(Id, t_addresses[depth]);
        --t_depth;
        return made;
    }
    std::array<std::int64_t, kWordCount<Id>> words;
    if (auto filled = to_words<Id>(c, words.data(), position); !filled) {
        return unexpected(std::move(filled).error());
    }
    PyRef address = PyRef::steal(PyLong_FromVoidPtr(words.data()));
    if (!address) return unexpected(fetch_error());
    return build(Id, address.get());
}

#define QIREX_MAKE_RECORD(Name)                    \
    template PyResult make_record<RecordId::Name>( \
        const typename CRecord<RecordId::Name>::Struct& fields, std::int64_t position);
QIREX_RECORDS(QIREX_MAKE_RECORD)
#undef QIREX_MAKE_RECORD

PyResult make_enum(EnumId id, enum_value_t value) {
    auto enumeration = namespace_item("enums", static_cast<std::size_t>(id));
    if (!enumeration) return enumeration;
    PyRef number = PyRef::steal(PyLong_FromLong(value));
    if (!number) return unexpected(fetch_error());
    PyRef made = PyRef::steal(PyObject_CallMethod(enumeration->get(), "new", "O", number.get()));
    if (!made) return unexpected(fetch_error());
    return made;
}

Status install_makers(PyObject* module, std::span<const char* const> names) {
    if (g_classes == nullptr) {
        return unexpected(ModuleError::fault("qirex's classes were not found first"));
    }
    auto glue = new_source_module("qirex_factory._makers");
    if (!glue) return unexpected(std::move(glue).error());
    if (auto ran = run_source(glue->get(), embedded::kPypyMakersSource); !ran) return ran;

    PyRef c_makers = PyRef::steal(PyTuple_New(kRecordCount));
    PyRef offsets = PyRef::steal(PyTuple_New(kRecordCount));
    if (!c_makers || !offsets) return unexpected(fetch_error());
    constexpr std::array<std::span<const std::size_t>, kRecordCount> kOffsets = {
#define QIREX_OFFSETS(Name) std::span<const std::size_t>(kWordOffsets<RecordId::Name>),
        QIREX_RECORDS(QIREX_OFFSETS)
#undef QIREX_OFFSETS
    };
    for (std::size_t i = 0; i < kRecordCount; ++i) {
        PyObject* maker = PyObject_GetAttrString(module, names[i]);
        if (maker == nullptr) return unexpected(fetch_error());
        PyTuple_SET_ITEM(c_makers.get(), static_cast<Py_ssize_t>(i), maker);
        PyObject* record_offsets = PyTuple_New(static_cast<Py_ssize_t>(kOffsets[i].size()));
        if (record_offsets == nullptr) return unexpected(fetch_error());
        PyTuple_SET_ITEM(offsets.get(), static_cast<Py_ssize_t>(i), record_offsets);
        for (std::size_t f = 0; f < kOffsets[i].size(); ++f) {
            PyObject* offset = PyLong_FromSize_t(kOffsets[i][f]);
            if (offset == nullptr) return unexpected(fetch_error());
            PyTuple_SET_ITEM(record_offsets, static_cast<Py_ssize_t>(f), offset);
        }
    }
    auto makers = call_global(glue->get(), "install", {g_classes, c_makers.get(), offsets.get()});
    if (!makers) return unexpected(std::move(makers).error());
    for (std::size_t i = 0; i < kRecordCount; ++i) {
        PyObject* maker = PyDict_GetItemString(makers->get(), names[i]);  // borrowed
        if (maker == nullptr) {
            return unexpected(ModuleError::fault(std::string("no Python maker ") + names[i]));
        }
        if (PyObject_SetAttrString(module, names[i], maker) != 0) return unexpected(fetch_error());
    }
    if (g_makers == nullptr) g_makers = new_ref(glue->get());
    auto builders = module_global(glue->get(), "from_address");
    if (!builders) return unexpected(std::move(builders).error());
    for (std::size_t i = 0; i < kRecordCount; ++i) {
        PyObject* builder = PySequence_GetItem(*builders, static_cast<Py_ssize_t>(i));
        if (builder == nullptr) return unexpected(fetch_error());
        if (g_builders[i] == nullptr) {
            g_builders[i] = builder;  // kept for the life of the process
        } else {
            Py_DECREF(builder);
        }
    }
    return {};
}

Result<PyObject*> python_builders() {
    if (g_makers == nullptr) return unexpected(ModuleError::fault("the makers are not installed"));
    return module_global(g_makers, "builders");
}

}  // namespace qirex::factory
