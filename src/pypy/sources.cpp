// PyPy: the reader of a record source is Python (src/pypy/sources.py), which calls the engine's
// fill and the batch check below through cffi, and makes each record with makers.py's builders.
// What it needs of C: the source taken out of its capsule, once per read, and the errors, each
// made by the C side's own checks and message builders.
#include "pypy/sources.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

#include "conversions.hpp"
#include "embedded/pypy/sources.py.hpp"
#include "factory/record_words.hpp"
#include "factory/sources.hpp"
#include "method_def.hpp"
#include "pypy/factory.hpp"
#include "python_source.hpp"

namespace qirex::factory {

namespace {

// Checks the `count` structs of record kind `kind` at `records` and stores their words at
// `words`: how many records, from the first, passed every check. Called through cffi, without
// the interpreter lock. Precondition: `kind` is a record kind, the buffers hold `count` records.
std::int64_t check_batch(std::int64_t kind, const void* records, std::int64_t count,
                         std::int64_t* words) noexcept {
    switch (static_cast<RecordId>(kind)) {
#define QIREX_CHECK_BATCH(Name)             \
    case RecordId::Name:                    \
        return store_batch<RecordId::Name>( \
            static_cast<const typename CRecord<RecordId::Name>::Struct*>(records), count, words);
        QIREX_RECORDS(QIREX_CHECK_BATCH)
#undef QIREX_CHECK_BATCH
    }
    return 0;
}

PyResult address_of(const void* pointer) {
    PyRef address = PyRef::steal(PyLong_FromVoidPtr(const_cast<void*>(pointer)));
    if (!address) return unexpected(fetch_error());
    return address;
}

// The int arguments that sources.py passes, as it passed them.
template <std::size_t N>
Result<std::array<std::int64_t, N>> numbers(const ArgumentSlots<N>& args) {
    std::array<std::int64_t, N> values{};
    for (std::size_t i = 0; i < N; ++i) {
        auto value = to_int64(args[i]);
        if (!value) return unexpected(std::move(value).error());
        values[i] = *value;
    }
    return values;
}

const void* pointer(std::int64_t address) noexcept {
    return reinterpret_cast<const void*>(static_cast<std::intptr_t>(address));
}

// open_source(source, batch): (kind, state, fill), the source taken for the read.
struct OpenSource {
    static constexpr CallSignature<2> signature{"read", {"source", "batch"}};
    static PyResult call(const ArgumentSlots<2>& args) {
        auto box = unread_source(args[0]);
        if (!box) return unexpected(std::move(box).error());
        if (auto capacity = batch_size(args[1]); !capacity) {
            return unexpected(std::move(capacity).error());
        }
        const QirexRecordSource& source = (*box)->source;
        auto kind = int_from(source.kind);
        if (!kind) return kind;
        auto state = address_of(source.state);
        if (!state) return state;
        auto fill = address_of(reinterpret_cast<const void*>(source.fill));
        if (!fill) return fill;
        PyRef opened = PyRef::steal(PyTuple_Pack(3, kind->get(), state->get(), fill->get()));
        if (!opened) return unexpected(fetch_error());
        (*box)->taken = true;
        return opened;
    }
};

// fill_error(count, capacity, position, data, size): raises what fill_error makes.
struct FillError {
    static constexpr CallSignature<5> signature{"fill_error",
                                                {"count", "capacity", "position", "data", "size"}};
    static PyResult call(const ArgumentSlots<5>& args) {
        auto values = numbers(args);
        if (!values) return unexpected(std::move(values).error());
        const auto [count, capacity, position, data, size] = *values;
        const QirexText text{static_cast<const char*>(pointer(data)),
                             static_cast<std::size_t>(size)};
        return unexpected(fill_error(count, capacity, position, text));
    }
};

// record_error(kind, address, position): raises the error of the record at `address`.
struct RecordError {
    static constexpr CallSignature<3> signature{"record_error", {"kind", "address", "position"}};
    static PyResult call(const ArgumentSlots<3>& args) {
        auto values = numbers(args);
        if (!values) return unexpected(std::move(values).error());
        const auto [kind, address, position] = *values;
        if (kind < 0 || static_cast<std::uint64_t>(kind) >= kRecordCount) {
            return unexpected(ModuleError::fault("record_error: no such record kind"));
        }
        return unexpected(
            refused_record_error(static_cast<RecordId>(kind), pointer(address), position));
    }
};

PyMethodDef g_open_source = fastcall_method<OpenSource>(nullptr);
PyMethodDef g_fill_error = fastcall_method<FillError>(nullptr);
PyMethodDef g_record_error = fastcall_method<RecordError>(nullptr);

}  // namespace

Status install_reader(PyObject* module) {
    auto builders = python_builders();
    if (!builders) return unexpected(std::move(builders).error());
    auto glue = new_source_module("qirex_factory._sources");
    if (!glue) return unexpected(std::move(glue).error());
    if (auto ran = run_source(glue->get(), embedded::kPypySourcesSource); !ran) return ran;
    constexpr std::size_t kWordCounts[] = {
#define QIREX_WORDS(Name) kWordCount<RecordId::Name>,
        QIREX_RECORDS(QIREX_WORDS)
#undef QIREX_WORDS
    };
    // (build, words, size) per record kind
    PyRef kinds = PyRef::steal(PyTuple_New(kRecordCount));
    if (!kinds) return unexpected(fetch_error());
    for (std::size_t i = 0; i < kRecordCount; ++i) {
        PyRef build = PyRef::steal(PySequence_GetItem(*builders, static_cast<Py_ssize_t>(i)));
        if (!build) return unexpected(fetch_error());
        PyObject* kind =
            Py_BuildValue("(Onn)", build.get(), static_cast<Py_ssize_t>(kWordCounts[i]),
                          static_cast<Py_ssize_t>(kStructSizes[i]));
        if (kind == nullptr) return unexpected(fetch_error());
        PyTuple_SET_ITEM(kinds.get(), static_cast<Py_ssize_t>(i), kind);
    }
    PyRef calls = PyRef::steal(PyTuple_New(3));
    if (!calls) return unexpected(fetch_error());
    Py_ssize_t n = 0;
    for (PyMethodDef* definition : {&g_open_source, &g_fill_error, &g_record_error}) {
        PyObject* call = PyCFunction_New(definition, nullptr);
        if (call == nullptr) return unexpected(fetch_error());
        PyTuple_SET_ITEM(calls.get(), n++, call);
    }
    auto check = address_of(reinterpret_cast<const void*>(&check_batch));
    if (!check) return unexpected(std::move(check).error());
    auto read = call_global(glue->get(), "install", {kinds.get(), calls.get(), check->get()});
    if (!read) return unexpected(std::move(read).error());
    if (PyObject_SetAttrString(module, "read", read->get()) != 0) return unexpected(fetch_error());
    return {};
}

}  // namespace qirex::factory
