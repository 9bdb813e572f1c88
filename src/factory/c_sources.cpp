// CPython: the reader of a record source, a C iterator. Each step hands out the next record of
// the last batch, made by make_record from its struct; when the batch is spent it calls the
// engine's fill for the next one, with the interpreter lock released.
#include <cstddef>
#include <cstdint>
#include <new>

#include "call_frame.hpp"
#include "factory/c_api.hpp"
#include "factory/sources.hpp"
#include "types/class_scheme.hpp"

namespace qirex::factory {

namespace {

// A read in progress. Every member is read and written with the interpreter lock held.
struct ReaderObject {
    PyObject_HEAD PyObject*
        capsule;               // the source's, a strong reference; null once the read has ended
    QirexRecordSource source;  // the engine's, as the capsule holds it
    PyResult (*make)(const std::byte* record, std::int64_t position);
    std::size_t struct_size;
    std::int64_t capacity;
    std::byte* records;     // room for `capacity` structs; null once the read has ended
    std::int64_t count;     // the structs the last fill wrote
    std::int64_t next;      // the next of them to hand out
    std::int64_t position;  // where records[0] lies in the source
    bool filling;           // a fill runs, the lock released
};

template <RecordId Id>
PyResult make_at(const std::byte* record, std::int64_t position) {
    return make_record<Id>(*reinterpret_cast<const typename CRecord<Id>::Struct*>(record),
                           position);
}

constexpr PyResult (*kMakers[])(const std::byte*, std::int64_t) = {
#define QIREX_MAKE_AT(Name) &make_at<RecordId::Name>,
    QIREX_RECORDS(QIREX_MAKE_AT)
#undef QIREX_MAKE_AT
};

// Ends the read: the buffer freed, the source left to the capsule (released with it, once
// nothing else holds it). Later steps end the iteration.
void end_read(ReaderObject* reader) noexcept {
    delete[] reader->records;
    reader->records = nullptr;
    reader->count = reader->next = 0;
    Py_CLEAR(reader->capsule);
}

// The next record; an empty reference at the end.
PyResult next_record(ReaderObject* reader) {
    if (reader->filling) [[unlikely]] {
        return unexpected(
            ModuleError::lazy(PyExc_ValueError, "the record source is already being read"));
    }
    if (reader->records == nullptr) [[unlikely]] {
        return PyRef();
    }
    if (reader->next == reader->count) {
        reader->position += reader->count;
        reader->count = reader->next = 0;
        const QirexRecordSource source = reader->source;
        std::byte* const records = reader->records;
        const std::int64_t capacity = reader->capacity;
        QirexText message{nullptr, 0};
        reader->filling = true;
        PyThreadState* const thread = PyEval_SaveThread();  // the lock released around the fill
        const std::int64_t filled = source.fill(source.state, records, capacity, &message);
        PyEval_RestoreThread(thread);
        reader->filling = false;
        if (filled <= 0 || filled > capacity) [[unlikely]] {
            if (filled == 0) {
                end_read(reader);
                return PyRef();
            }
            // Made (the message copied) before the source can be released.
            ModuleError error = fill_error(filled, capacity, reader->position, message);
            end_read(reader);
            return unexpected(std::move(error));
        }
        reader->count = filled;
    }
    const std::int64_t i = reader->next;
    PyResult made = reader->make(
        reader->records + static_cast<std::size_t>(i) * reader->struct_size, reader->position + i);
    if (!made) [[unlikely]] {
        end_read(reader);
        return made;
    }
    reader->next = i + 1;
    return made;
}

PyObject* reader_next(PyObject* self) noexcept {
    return run_frame([&] { return next_record(reinterpret_cast<ReaderObject*>(self)); });
}

void reader_dealloc(PyObject* self) noexcept {
    end_read(reinterpret_cast<ReaderObject*>(self));
    free_instance(self);
}

PyObject* refuse_new(PyTypeObject* /*type*/, PyObject* /*args*/, PyObject* /*kwargs*/) noexcept {
    PyErr_SetString(PyExc_TypeError, "cannot create 'qirex_factory.RecordReader' instances");
    return nullptr;
}

PyType_Slot g_reader_slots[] = {
    {Py_tp_doc, const_cast<char*>("An iterator of the records of a record source: "
                                  "qirex_factory.read(source) makes one.")},
    {Py_tp_iter, reinterpret_cast<void*>(&PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(&reader_next)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&reader_dealloc)},
    {Py_tp_new, reinterpret_cast<void*>(&refuse_new)},
    {0, nullptr},
};

PyType_Spec g_reader_spec = {"qirex_factory.RecordReader", sizeof(ReaderObject), 0,
                             Py_TPFLAGS_DEFAULT, g_reader_slots};

PyTypeObject* g_reader_type = nullptr;  // made once, for the life of the process

}  // namespace

PyResult read_source(PyObject* capsule, PyObject* batch) {
    if (g_reader_type == nullptr) {
        PyObject* type = PyType_FromSpec(&g_reader_spec);
        if (type == nullptr) return unexpected(fetch_error());
        g_reader_type = reinterpret_cast<PyTypeObject*>(type);
    }
    auto box = unread_source(capsule);
    if (!box) return unexpected(std::move(box).error());
    auto capacity = batch_size(batch);
    if (!capacity) return unexpected(std::move(capacity).error());
    const RecordId id = record_kind(**box);
    const std::size_t struct_size = kStructSizes[static_cast<std::size_t>(id)];
    auto instance = allocate_instance(g_reader_type);
    if (!instance) return instance;
    // At most kMaxBatch structs of at most 120 bytes.
    auto* records = new (std::nothrow) std::byte[static_cast<std::size_t>(*capacity) * struct_size];
    if (records == nullptr) {
        PyErr_NoMemory();
        return unexpected(ModuleError::pending(PyExc_MemoryError));
    }
    (*box)->taken = true;
    auto* reader = reinterpret_cast<ReaderObject*>(instance->get());
    reader->capsule = new_ref(capsule);
    reader->source = (*box)->source;
    reader->make = kMakers[static_cast<std::size_t>(id)];
    reader->struct_size = struct_size;
    reader->capacity = *capacity;
    reader->records = records;
    return instance;
}

}  // namespace qirex::factory
