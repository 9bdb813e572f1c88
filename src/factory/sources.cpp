/*
 * Puts an engine's record source into a Python capsule, gives it back for one read, and words the
 * errors of batches that went wrong. new_source checks the struct and copies it into a heap
 * SourceBox owned by the capsule; unread_source later recovers that box and refuses it once it is
 * marked taken. The duty to call the engine's release passes from a local guard to the capsule's
 * destructor, so it has one holder at a time. fill_error and refused_record_error only build
 * errors, for the caller to return.
 */
#include "factory/sources.hpp"

#include <array>
#include <limits>
#include <new>
#include <string>
#include <string_view>

#include "call_frame.hpp"
#include "conversions.hpp"
#include "core/utf8.hpp"
#include "factory/record_words.hpp"

namespace qirex::factory {

namespace {

// A capsule keeps this pointer and does not copy the name, so the text must outlive every capsule
// made with it.
constexpr std::string_view kSourceName = QIREX_RECORD_SOURCE_CAPSULE_NAME;

// The capsule's destructor: the engine's release, exactly once, then the box. A capsule of
// another name never gets this destructor.
void release_source(PyObject* capsule) noexcept {
    auto* box = static_cast<SourceBox*>(PyCapsule_GetPointer(capsule, kSourceName.data()));
    if (box == nullptr) {
        PyErr_WriteUnraisable(capsule);  // cannot be: the destructor is set on our capsules only
        return;
    }
    // The state pointer lives in the box, so release has to run before the delete. An engine with
    // nothing to free may leave release NULL.
    if (box->source.release != nullptr) box->source.release(box->source.state);
    delete box;
}

// The checks of new_source, on a source that is not NULL.
Status check_source(const QirexRecordSource& source) {
    // record_kind later casts kind to a RecordId unchecked, so this range test is what makes that
    // cast meaningful.
    if (source.kind < 0 || static_cast<std::uint64_t>(source.kind) >= kRecordCount) {
        return unexpected(
            ModuleError::lazy(PyExc_ValueError, "kind: " + std::to_string(source.kind) +
                                                    " is not a record kind of qirex (0 to " +
                                                    std::to_string(kRecordCount - 1) + ")"));
    }
    if (source.fill == nullptr) {
        return unexpected(ModuleError::lazy(PyExc_ValueError, "fill: NULL"));
    }
    return {};
}

// `text` as UTF-8, each fault replaced by U+FFFD as Python's "replace" handler decodes it.
std::string replacing_faults(std::string_view text) {
    std::string out;
    // The offsets of a fault count from the start of what is left of `text`, which shrinks each
    // round. For "a\xFFb" the fault spans 1 to 2: "a" and the replacement go out, "b" remains and
    // is appended after the loop.
    while (auto fault = find_utf8_fault(text)) {
        out += text.substr(0, fault->start);
        out += "\xEF\xBF\xBD";
        text.remove_prefix(fault->end);
    }
    out += text;
    return out;
}

}  // namespace

PyObject* new_source(const QirexRecordSource* source) noexcept {
    return run_frame([&]() -> PyResult {
        if (source == nullptr) [[unlikely]] {
            return unexpected(ModuleError::lazy(PyExc_ValueError, "source: NULL"));
        }
        // Until the capsule owns it, the source is released here when anything fails.
        struct Unowned {
            // Declared ahead of check_source so that a refused source is released as well. The
            // early return for NULL comes before it, as there is nothing to release then.
            const QirexRecordSource* source;
            ~Unowned() {
                if (source != nullptr && source->release != nullptr) {
                    source->release(source->state);
                }
            }
        } unowned{source};
        if (auto checked = check_source(*source); !checked) {
            return unexpected(std::move(checked).error());
        }
        auto* box = new (std::nothrow) SourceBox{*source};
        if (box == nullptr) {
            PyErr_NoMemory();
            return unexpected(ModuleError::pending(PyExc_MemoryError));
        }
        PyRef capsule = PyRef::steal(PyCapsule_New(box, kSourceName.data(), &release_source));
        if (!capsule) {
            // No capsule exists to run release_source, so the copy is freed by hand; deleting it
            // does not call release, which is left to the guard.
            delete box;
            return unexpected(fetch_error());
        }
        unowned.source = nullptr;  // the capsule's destructor releases it from now on
        return capsule;
    });
}

Result<SourceBox*> unread_source(PyObject* capsule) {
    // Also false, with no exception set, for an object that is no capsule at all, hence the error
    // built here.
    if (!PyCapsule_IsValid(capsule, kSourceName.data())) {
        return unexpected(argument_error("source", conversion_error(capsule, "RecordSource")));
    }
    auto* box = static_cast<SourceBox*>(PyCapsule_GetPointer(capsule, kSourceName.data()));
    if (box == nullptr) return unexpected(fetch_error());
    // Only tested here, not set: a read that fails before it marks the box leaves the source
    // readable.
    if (box->taken) {
        return unexpected(ModuleError::lazy(
            PyExc_ValueError, "this record source has been read already: a source is read once"));
    }
    return box;
}

Result<std::int64_t> batch_size(PyObject* batch) {
    auto size = for_argument("batch", to_int64(batch));
    if (!size) return size;
    // Both ends are allowed: 1 and 65536 pass, 0 and 65537 do not.
    if (*size < 1 || *size > kMaxBatch) {
        return unexpected(ModuleError::lazy(
            PyExc_ValueError,
            "batch: " + std::to_string(*size) + " is outside 1 to " + std::to_string(kMaxBatch)));
    }
    return size;
}

ModuleError fill_error(std::int64_t count, std::int64_t capacity, std::int64_t position,
                       const QirexText& text) {
    if (count == QIREX_FILL_FAILED) {
        // Tested before the bytes are touched, so a failure without a usable message still gives a
        // RuntimeError.
        if (text.data == nullptr || text.size == 0 ||
            text.size > static_cast<std::size_t>(PY_SSIZE_T_MAX)) {
            return ModuleError::lazy(PyExc_RuntimeError,
                                     "the record source failed and gave no message");
        }
        return ModuleError::lazy(PyExc_RuntimeError,
                                 replacing_faults(std::string_view(text.data, text.size)));
    }
    std::string message =
        "record " + std::to_string(position) + ": fill returned " + std::to_string(count) + ", ";
    // With count 300, capacity 256 and position 512 the text is "record 512: fill returned 300,
    // more than the 256 records it had room for"; a count of -2 takes the other branch.
    if (count > capacity) {
        message += "more than the " + std::to_string(capacity) + " records it had room for";
    } else {
        message += "which is neither a count nor QIREX_FILL_FAILED (-1)";
    }
    return ModuleError::lazy(PyExc_ValueError, std::move(message));
}

// Gets the error by converting the refused record again with to_words and keeping its failure; the
// words themselves are thrown away. `id` must match the struct behind `c`, since the cast relies
// on it.
ModuleError refused_record_error(RecordId id, const void* c, std::int64_t position) {
    std::array<std::int64_t, kMaxWordCount> words{};
    Status stored = [&]() -> Status {
        switch (id) {
#define QIREX_REFUSED(Name)                                                                 \
    case RecordId::Name:                                                                    \
        return to_words<RecordId::Name>(                                                    \
            *static_cast<const typename CRecord<RecordId::Name>::Struct*>(c), words.data(), \
            position);
            QIREX_RECORDS(QIREX_REFUSED)
#undef QIREX_REFUSED
        }
        return {};
    }();
    // Success here means that the check and to_words disagree about the record, or that `id`
    // matched no case, so it is reported as an internal fault.
    if (stored) return ModuleError::fault("a record that the checks refused passed them");
    return std::move(stored).error();
}

}  // namespace qirex::factory
