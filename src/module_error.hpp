// ModuleError: the error value every fallible operation of the module returns instead of raising.
// Only a call frame (call_frame.hpp) hands one to the interpreter.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "py_ref.hpp"

namespace qirex {

class ModuleError {
public:
    // A lazy error: an exception class of process lifetime (PyExc_TypeError, ...) and a message.
    // Building it creates no Python object.
    static ModuleError lazy(PyObject* type, std::string message);
    // An internal fault: raised as a PanicException carrying `message`.
    static ModuleError fault(std::string message);
    // Takes over an already normalized exception.
    static ModuleError fetched(PyRef type, PyRef value, PyRef traceback);
    // Leaves the pending exception, of class `type`, in the interpreter (PyPy: see fetch_error).
    static ModuleError pending(PyObject* type);

    ModuleError(ModuleError&&) noexcept = default;
    ModuleError& operator=(ModuleError&&) noexcept = default;

    bool is_fault() const noexcept;
    bool is_lazy() const noexcept;
    // True when the class of the error is exactly `type` (a subclass does not count).
    bool is_exactly(PyObject* type) const noexcept;
    // The message of a lazy error; null for every other kind.
    const std::string* lazy_message() const noexcept;

    // Makes the exception instance and keeps it: a lazy error is raised and fetched back (and is a
    // fetched error from then on), a pending one is taken over (likewise), a fault gets its
    // PanicException (and stays a fault). Returns the instance (borrowed), or null if it could
    // not be made. Whatever was pending before is pending again afterwards, except for a pending
    // error, which is the one taken over.
    PyObject* materialize() noexcept;
    // PyException_GetCause of the materialized instance (a new reference or null).
    PyRef cause() noexcept;
    // PyException_SetCause on the materialized instance; null means no cause and turns
    // __suppress_context__ on.
    void set_cause(PyObject* cause) noexcept;

    // Raises the error into the interpreter; afterwards the value is spent.
    void raise() && noexcept;

    // "ModuleError { type: ..., value: ..., traceback: ... }" of the materialized error, for fault
    // messages.
    std::string debug_description();

private:
    // The error lives out of line, so that a result holding either a value or an error stays a
    // pointer wide on the success path: every layer of a call moves and tests it.
    struct State;
    struct StateDeleter {
        void operator()(State* state) const noexcept;
    };
    using StatePtr = std::unique_ptr<State, StateDeleter>;
    explicit ModuleError(StatePtr state) noexcept;

    StatePtr state_;  // never null, except in a moved-from error
};

using PyResult = Expected<PyRef, ModuleError>;
template <class T>
using Result = Expected<T, ModuleError>;
using Status = Expected<void, ModuleError>;

// What the out-of-line state buys: a result is a pointer and its tag.
static_assert(sizeof(ModuleError) == sizeof(void*));
static_assert(sizeof(PyResult) == 16);

// Takes the pending exception (PyErr_Fetch + PyErr_NormalizeException). With none pending, a lazy
// SystemError. A fetched PanicException is a fault travelling through Python: it is printed to
// standard error and continues as a fault with the same text. On PyPy any other exception is
// left pending instead, and taken over only if its instance is needed (an argument's TypeError
// gaining its prefix, a cause, a fault's description): PyPy aborts the process when PyErr_Fetch
// fails, as it does deep in the stack for exceptions raised by Python code, and an exception
// that passes unchanged need not cross into C at all.
ModuleError fetch_error();

// For a C API call treated as infallible that returned null: prints the pending exception and
// gives the fault "Python API call failed".
ModuleError api_call_failed();

// A fault for an operation that was expected to succeed: "<context>: <debug description>".
ModuleError fault_from(std::string_view context, ModuleError&& error);

// The lazy TypeError "'<qualname>' object cannot be converted to '<target>'"; or, when reading
// the __qualname__ raised something that is not an Exception (KeyboardInterrupt), that exception.
ModuleError conversion_error(PyObject* object, std::string_view target);
// The same for an instance of `type`.
ModuleError conversion_error_of_type(PyTypeObject* type, std::string_view target);

// What a failed conversion of the argument of `parameter` reports: exactly TypeError gets the
// "argument '<parameter>': " prefix (and keeps only the original's __cause__); anything else
// passes unchanged.
ModuleError argument_error(std::string_view parameter, ModuleError&& error);

// What a failed conversion of a record field reports (qirex_factory): exactly TypeError,
// ValueError or OverflowError gets the "<field>: " prefix (keeping only the original's __cause__);
// exactly UnicodeEncodeError (a str holding a lone surrogate) gets it in front of its reason;
// anything else passes unchanged.
ModuleError field_error(std::string_view field, ModuleError&& error);

// The text of an object: str() as UTF-8, lone surrogates replaced by U+FFFD; when str() raises,
// the exception goes to the unraisable hook and the text is "<unprintable T object>".
std::string text_of(PyObject* object);

// Clears the pending exception if it is an Exception and says whether it did. Anything else (a
// KeyboardInterrupt, SystemExit, PanicException) stays pending for the caller to take over, so
// that places which drop failures on purpose never swallow Ctrl-C.
bool clear_unless_interrupt() noexcept;

// The UTF-8 text of the attribute `name` of a type (its __name__, __qualname__); absent when it
// cannot be read, is not a str or cannot be encoded. An Exception raised on the way is cleared;
// any other exception (KeyboardInterrupt, SystemExit) is left pending for the caller.
std::optional<std::string> type_name_text(PyTypeObject* type, const char* name);

// The general error path: a helper's own failure, raised as RuntimeError whose text is `message`,
// followed by the native stack when QIREX_BACKTRACE is switched on.
ModuleError general_failure(std::string_view message);

// The PanicException class (borrowed, process lifetime), created on first need; null if that fails.
PyObject* panic_exception_type() noexcept;

// Makes `type` the PanicException class of this shared object, unless it has one already: a
// second extension built from these sources (qirex_factory) raises the class qirex created.
void adopt_panic_exception_type(PyObject* type) noexcept;

}  // namespace qirex
