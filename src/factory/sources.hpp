// Record sources (qirex_factory.h, 1.1): the capsule that new_source makes from an engine's
// QirexRecordSource, what qirex_factory.read() takes out of it, and the errors of a fill that
// breaks its contract. The readers themselves differ per interpreter: a C iterator on CPython
// (c_sources.cpp), Python that calls fill through cffi on PyPy (src/pypy/sources.py).
#pragma once

#include <cstddef>
#include <cstdint>

#include "factory/c_api.hpp"
#include "module_error.hpp"
#include "qirex_factory.h"

namespace qirex::factory {

// The table's entry: a new capsule holding a copy of `source`, or null with an exception (the
// source released).
PyObject* new_source(const QirexRecordSource* source) noexcept;

// What the capsule holds: the engine's source, and whether a read has taken it.
struct SourceBox {
    QirexRecordSource source;
    bool taken = false;  // read and written with the interpreter lock held
};

// The batch sizes read() accepts, and its default.
inline constexpr std::int64_t kMaxBatch = std::int64_t{1} << 16;
inline constexpr std::int64_t kDefaultBatch = 256;

// The source in `capsule` (borrowed: the capsule owns it), not read yet: TypeError for anything
// but a capsule of QIREX_RECORD_SOURCE_CAPSULE_NAME, ValueError for a source read already. A read
// takes it (SourceBox::taken) once it has what it needs, and holds a reference to the capsule for
// as long as it reads.
Result<SourceBox*> unread_source(PyObject* capsule);

// `batch` read as a batch size: an int from 1 to kMaxBatch.
Result<std::int64_t> batch_size(PyObject* batch);

// The record kind of a checked source.
inline RecordId record_kind(const SourceBox& box) noexcept {
    return static_cast<RecordId>(box.source.kind);
}

#ifndef PYPY_VERSION
// CPython: qirex_factory.read(source, batch), the reader of the source (c_sources.cpp). PyPy's
// reader is Python (src/pypy/sources.py).
PyResult read_source(PyObject* capsule, PyObject* batch);
#endif

// The bytes of one struct of each record kind, in RecordId order.
inline constexpr std::size_t kStructSizes[] = {sizeof(QirexPair), sizeof(QirexCandle),
                                               sizeof(QirexOrder), sizeof(QirexPosition)};

// The error of a fill that returned `count` for `capacity` records, none of them to be read: a
// failure (QIREX_FILL_FAILED) is RuntimeError with the engine's message `text`; any other count
// below 0 or above `capacity` a ValueError naming `position`, where the batch would have begun.
[[gnu::cold]] ModuleError fill_error(std::int64_t count, std::int64_t capacity,
                                     std::int64_t position, const QirexText& text);

// The error of the record `c` of kind `id` at `position` of its source, which a check refused.
[[gnu::cold]] ModuleError refused_record_error(RecordId id, const void* c, std::int64_t position);

}  // namespace qirex::factory
