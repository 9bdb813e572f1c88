#include "module_error.hpp"

#include <cstdio>
#include <new>

#include "backtrace.hpp"

namespace qirex {

namespace {

constexpr const char* kPanicDoc =
    "The exception raised when native code called from Python panics.\n\n"
    "Like SystemExit, this exception is derived from BaseException so that\n"
    "it will typically propagate all the way through the stack and cause the\n"
    "Python interpreter to exit.";

PyObject* g_panic_type = nullptr;  // process lifetime once set

// Replaces each byte of an encoded lone surrogate (ED A0..BF 80..BF, as "surrogatepass" writes
// it) with U+FFFD, one per byte as a UTF-8 decoder with replacement does. The rest of the input
// is valid UTF-8 already.
std::string replace_surrogates(const char* data, std::size_t size) {
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        if (b == 0xED && i + 2 < size && static_cast<unsigned char>(data[i + 1]) >= 0xA0) {
            for (int k = 0; k < 3; ++k) out += "\xEF\xBF\xBD";
            i += 2;
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

// UTF-8 of a str under the text rule, or a fault when encoding fails.
Result<std::string> utf8_text(PyObject* str) {
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(str, &size)) {
        return std::string(data, static_cast<std::size_t>(size));
    }
    PyErr_Clear();  // lone surrogates: take the slow way
    PyRef bytes = PyRef::steal(PyUnicode_AsEncodedString(str, "utf-8", "surrogatepass"));
    if (!bytes) return unexpected(api_call_failed());
    return replace_surrogates(PyBytes_AS_STRING(bytes.get()),
                              static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())));
}

// str() of an object as text. When str() raises, an empty text with `str_raised` set, and the
// exception still pending.
Result<std::string> str_text(PyObject* object, bool& str_raised) {
    str_raised = false;
    PyRef s = PyRef::steal(PyObject_Str(object));
    if (!s) {
        str_raised = true;
        return std::string();
    }
    return utf8_text(s.get());
}

std::string repr_text(PyObject* object) {
    if (object == nullptr) return "None";
    PyRef r = PyRef::steal(PyObject_Repr(object));
    if (r) {
        auto t = utf8_text(r.get());
        if (t) return std::move(*t);
    }
    PyErr_Clear();
    return "<unrepresentable object>";
}

}  // namespace

// Pending: the exception is still the interpreter's pending one, not taken over (PyPy: see
// fetch_error); raising it leaves it where it is.
enum class ErrorKind : unsigned char { Lazy, Fault, Fetched, Pending };

struct ModuleError::State {
    ErrorKind kind = ErrorKind::Lazy;
    PyObject* lazy_type = nullptr;  // borrowed, process lifetime; Lazy and Pending
    std::string message;            // Lazy and Fault
    PyRef type, value, traceback;   // Fetched, and a materialized Fault
};

void ModuleError::StateDeleter::operator()(State* state) const noexcept {
    delete state;
}

ModuleError::ModuleError(StatePtr state) noexcept : state_(std::move(state)) {}

ModuleError ModuleError::lazy(PyObject* type, std::string message) {
    StatePtr state(new State());
    state->kind = ErrorKind::Lazy;
    state->lazy_type = type;
    state->message = std::move(message);
    return ModuleError(std::move(state));
}

ModuleError ModuleError::fault(std::string message) {
    StatePtr state(new State());
    state->kind = ErrorKind::Fault;
    state->message = std::move(message);
    return ModuleError(std::move(state));
}

ModuleError ModuleError::fetched(PyRef type, PyRef value, PyRef traceback) {
    StatePtr state(new State());
    state->kind = ErrorKind::Fetched;
    state->type = std::move(type);
    state->value = std::move(value);
    state->traceback = std::move(traceback);
    return ModuleError(std::move(state));
}

bool ModuleError::is_fault() const noexcept {
    return state_->kind == ErrorKind::Fault;
}

bool ModuleError::is_lazy() const noexcept {
    return state_->kind == ErrorKind::Lazy;
}

const std::string& ModuleError::message() const noexcept {
    return state_->message;
}

ModuleError ModuleError::pending(PyObject* type) {
    StatePtr state(new State());
    state->kind = ErrorKind::Pending;
    state->lazy_type = type;
    return ModuleError(std::move(state));
}

bool ModuleError::is_exactly(PyObject* type) const noexcept {
    switch (state_->kind) {
        case ErrorKind::Lazy:
        case ErrorKind::Pending:
            return state_->lazy_type == type;
        case ErrorKind::Fetched:
            return state_->type.get() == type;
        case ErrorKind::Fault:
            return false;
    }
    return false;
}

bool ModuleError::materialize() noexcept {
    State& s = *state_;
    if (s.value) return true;
    const bool pending =
        s.kind == ErrorKind::Pending;  // then the exception to take over is pending
    PyRef saved_type, saved_value, saved_tb;
    if (!pending) {
        // Keep whatever is pending (nothing, normally) out of the way of this raise-and-fetch.
        PyObject *t = nullptr, *v = nullptr, *tb = nullptr;
        PyErr_Fetch(&t, &v, &tb);
        saved_type = PyRef::steal(t);
        saved_value = PyRef::steal(v);
        saved_tb = PyRef::steal(tb);
        // Raising spends an error: raise a copy of this one's lazy form (or, without memory for
        // the copy, the interpreter's MemoryError).
        StatePtr copy(new (std::nothrow) State());
        if (copy) {
            copy->kind = s.kind;
            copy->lazy_type = s.lazy_type;
            copy->message = s.message;
            ModuleError(std::move(copy)).raise();
        } else {
            PyErr_NoMemory();
        }
    }
    PyObject *t = nullptr, *v = nullptr, *tb = nullptr;
    PyErr_Fetch(&t, &v, &tb);
    PyErr_NormalizeException(&t, &v, &tb);
    s.type = PyRef::steal(t);
    s.value = PyRef::steal(v);
    s.traceback = PyRef::steal(tb);
    if (s.kind == ErrorKind::Lazy || pending) s.kind = ErrorKind::Fetched;
    if (!pending) PyErr_Restore(saved_type.release(), saved_value.release(), saved_tb.release());
    return static_cast<bool>(s.value);
}

PyObject* ModuleError::instance() noexcept {
    return materialize() ? state_->value.get() : nullptr;
}

PyRef ModuleError::cause() noexcept {
    PyObject* inst = instance();
    return inst != nullptr ? PyRef::steal(PyException_GetCause(inst)) : PyRef();
}

void ModuleError::set_cause(PyObject* cause) noexcept {
    if (PyObject* inst = instance()) {
        Py_XINCREF(cause);  // PyException_SetCause steals
        PyException_SetCause(inst, cause);
    }
}

void ModuleError::raise() && noexcept {
    State& s = *state_;
    if (s.kind == ErrorKind::Pending) return;  // still raised
    if (s.value) {
        PyErr_Restore(s.type.release(), s.value.release(), s.traceback.release());
        return;
    }
    PyRef text = PyRef::steal(
        PyUnicode_FromStringAndSize(s.message.data(), static_cast<Py_ssize_t>(s.message.size())));
    if (!text) return;  // the interpreter's MemoryError stays raised
    if (s.kind == ErrorKind::Lazy) {
        PyErr_SetObject(s.lazy_type, text.get());
        return;
    }
    PyObject* panic = panic_exception_type();
    if (panic == nullptr) return;  // the reason it could not be created stays raised
    PyRef args = PyRef::steal(PyTuple_Pack(1, text.get()));
    if (args) PyErr_SetObject(panic, args.get());
}

std::string ModuleError::debug_description() {
    materialize();
    const State& s = *state_;
    return "ModuleError { type: " + repr_text(s.type.get()) +
           ", value: " + repr_text(s.value.get()) + ", traceback: " + repr_text(s.traceback.get()) +
           " }";
}

PyObject* panic_exception_type() noexcept {
    if (g_panic_type == nullptr) {
        PyObject* created = PyErr_NewExceptionWithDoc("qirex_runtime.PanicException", kPanicDoc,
                                                      PyExc_BaseException, nullptr);
        if (created == nullptr) return nullptr;
        // Creating the class can run Python code; whoever stored first wins.
        if (g_panic_type == nullptr) {
            g_panic_type = created;
        } else {
            Py_DECREF(created);
        }
    }
    return g_panic_type;
}

ModuleError fetch_error() {
    if constexpr (kIsPyPy) {
        // Only a PanicException (a fault to resume) must be looked at now.
        PyObject* type = PyErr_Occurred();  // borrowed, held by the pending exception
        if (type != nullptr && (g_panic_type == nullptr || type != g_panic_type)) {
            return ModuleError::pending(type);
        }
    }
    PyObject *t = nullptr, *v = nullptr, *tb = nullptr;
    PyErr_Fetch(&t, &v, &tb);
    if (t == nullptr) {
        return ModuleError::lazy(PyExc_SystemError,
                                 "attempted to fetch exception but none was set");
    }
    PyErr_NormalizeException(&t, &v, &tb);
    if (tb != nullptr && v != nullptr) PyException_SetTraceback(v, tb);
    PyRef type = PyRef::steal(t), value = PyRef::steal(v), traceback = PyRef::steal(tb);

    PyObject* panic = panic_exception_type();
    if (panic == nullptr) PyErr_Clear();
    if (panic != nullptr && value &&
        Py_TYPE(value.get()) == reinterpret_cast<PyTypeObject*>(panic)) {
        bool str_raised = false;
        auto text = str_text(value.get(), str_raised);
        std::string message = "Unwrapped panic from Python code";
        if (str_raised) {
            PyErr_Clear();
        } else if (text) {
            message = std::move(*text);
        }
        std::fputs(
            "--- A PanicException was fetched from Python: resuming the panic ---\n"
            "Python stack trace below:\n",
            stderr);
        PyErr_Restore(type.release(), value.release(), traceback.release());
        PyErr_PrintEx(0);
        return ModuleError::fault(std::move(message));
    }
    return ModuleError::fetched(std::move(type), std::move(value), std::move(traceback));
}

ModuleError api_call_failed() {
    if (PyErr_Occurred() != nullptr) PyErr_Print();
    return ModuleError::fault("Python API call failed");
}

ModuleError fault_from(std::string_view context, ModuleError&& error) {
    if (error.is_fault()) return std::move(error);  // a fault keeps travelling as it is
    std::string message(context);
    message += ": ";
    message += error.debug_description();
    return ModuleError::fault(std::move(message));
}

bool clear_unless_interrupt() noexcept {
    if (PyErr_ExceptionMatches(PyExc_Exception) == 0) return false;
    PyErr_Clear();
    return true;
}

std::optional<std::string> type_name_text(PyTypeObject* type, const char* name) {
    PyRef value = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), name));
    Py_ssize_t size = 0;
    const char* data = value && PyUnicode_Check(value.get())
                           ? PyUnicode_AsUTF8AndSize(value.get(), &size)
                           : nullptr;
    if (data == nullptr) {
        if (PyErr_Occurred() != nullptr) clear_unless_interrupt();
        return std::nullopt;
    }
    return std::string(data, static_cast<std::size_t>(size));
}

ModuleError conversion_error(PyObject* object, std::string_view target) {
    auto qualname = type_name_text(Py_TYPE(object), "__qualname__");
    if (!qualname && PyErr_Occurred() != nullptr) return fetch_error();  // an interrupt
    std::string message = "'";
    message += qualname.value_or("<failed to extract type name>");
    message += "' object cannot be converted to '";
    message += target;
    message += "'";
    return ModuleError::lazy(PyExc_TypeError, std::move(message));
}

std::string text_of(PyObject* object) {
    bool str_raised = false;
    auto text = str_text(object, str_raised);
    if (!str_raised) {
        if (text) return std::move(*text);
        return "<unprintable object>";
    }
    PyErr_WriteUnraisable(object);
    auto name = type_name_text(Py_TYPE(object), "__name__");
    // The exception of str() itself went to the unraisable hook above: an interrupt raised while
    // reading the name of the type is dropped with it.
    if (!name && PyErr_Occurred() != nullptr) PyErr_Clear();
    if (!name) return "<unprintable object>";
    return "<unprintable " + *name + " object>";
}

ModuleError argument_error(std::string_view parameter, ModuleError&& error) {
    if (!error.is_exactly(PyExc_TypeError)) return std::move(error);
    std::string message = "argument '";
    message += parameter;
    message += "': ";
    PyRef cause;
    if (error.is_lazy()) {
        message += error.message();  // str() of a TypeError built from this text; no cause
    } else {
        message += text_of(error.instance());
        cause = error.cause();
    }
    ModuleError result = ModuleError::lazy(PyExc_TypeError, std::move(message));
    result.set_cause(cause.get());
    return result;
}

ModuleError general_failure(std::string_view message) {
    std::string text(message);
    if (backtrace_enabled()) {
        text += "\n\nStack backtrace:\n";
        text += capture_backtrace();
    }
    return ModuleError::lazy(PyExc_RuntimeError, std::move(text));
}

}  // namespace qirex
