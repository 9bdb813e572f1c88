#include "module_error.hpp"

#include <array>
#include <cstdio>
#include <memory>
#include <new>
#include <type_traits>
#include <variant>

#include "backtrace.hpp"
#include "py_str.hpp"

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

// One of four kinds; each kind holds exactly what it needs. The kinds have constructors so that
// the state is built in place, without moving a kind into it.
struct ModuleError::State {
    // A normalized exception taken over from the interpreter.
    struct Fetched {
        Fetched() noexcept = default;
        Fetched(PyRef t, PyRef v, PyRef tb) noexcept
            : type(std::move(t)), value(std::move(v)), traceback(std::move(tb)) {}
        PyRef type, value, traceback;
    };
    // An exception class and a message; no Python object yet.
    struct Lazy {
        Lazy(PyObject* t, std::string&& m) noexcept : type(t), message(std::move(m)) {}
        PyObject* type;  // borrowed, process lifetime
        std::string message;
    };
    // An internal fault, raised as PanicException(message). `raised` holds that exception once
    // materialize() has made it, and is empty until then.
    struct Fault {
        explicit Fault(std::string&& m) noexcept : message(std::move(m)) {}
        std::string message;
        Fetched raised;
    };
    // The interpreter's pending exception, not taken over (PyPy: see fetch_error); raising it
    // leaves it where it is.
    struct Pending {
        explicit Pending(PyObject* t) noexcept : type(t) {}
        PyObject* type;  // borrowed, held by the pending exception
    };

    using Kind = std::variant<Lazy, Fault, Fetched, Pending>;

    template <class K, class... Args>
    explicit State(std::in_place_type_t<K> k, Args&&... args)
        : kind(k, std::forward<Args>(args)...) {}

    Kind kind;

    // Takes the pending exception (if any) over; `normalize` makes its instance.
    static Fetched take_pending(bool normalize) noexcept;

    // A lazy or pending error becomes the exception fetched for it. What emplace does, written
    // out: only PyRefs move, which never throws, and the lint's analysis sees no throwing path.
    static_assert(std::is_nothrow_move_constructible_v<Fetched>);
    Fetched& become_fetched(Fetched&& fetched) noexcept {
        std::destroy_at(&kind);
        std::construct_at(&kind, std::in_place_type<Fetched>, std::move(fetched));
        return *std::get_if<Fetched>(&kind);
    }
};

void ModuleError::StateDeleter::operator()(State* state) const noexcept {
    delete state;
}

ModuleError::ModuleError(StatePtr state) noexcept : state_(std::move(state)) {}

ModuleError ModuleError::lazy(PyObject* type, std::string message) {
    return ModuleError(
        StatePtr(new State(std::in_place_type<State::Lazy>, type, std::move(message))));
}

ModuleError ModuleError::fault(std::string message) {
    return ModuleError(StatePtr(new State(std::in_place_type<State::Fault>, std::move(message))));
}

ModuleError ModuleError::fetched(PyRef type, PyRef value, PyRef traceback) {
    return ModuleError(StatePtr(new State(std::in_place_type<State::Fetched>, std::move(type),
                                          std::move(value), std::move(traceback))));
}

ModuleError ModuleError::pending(PyObject* type) {
    return ModuleError(StatePtr(new State(std::in_place_type<State::Pending>, type)));
}

bool ModuleError::is_fault() const noexcept {
    return std::holds_alternative<State::Fault>(state_->kind);
}

bool ModuleError::is_lazy() const noexcept {
    return std::holds_alternative<State::Lazy>(state_->kind);
}

const std::string* ModuleError::lazy_message() const noexcept {
    const auto* lazy = std::get_if<State::Lazy>(&state_->kind);
    return lazy != nullptr ? &lazy->message : nullptr;
}

bool ModuleError::is_exactly(PyObject* type) const noexcept {
    if (const auto* lazy = std::get_if<State::Lazy>(&state_->kind)) return lazy->type == type;
    if (const auto* pending = std::get_if<State::Pending>(&state_->kind)) {
        return pending->type == type;
    }
    if (const auto* fetched = std::get_if<State::Fetched>(&state_->kind)) {
        return fetched->type.get() == type;
    }
    return false;  // a fault is no exception of the interpreter
}

ModuleError::State::Fetched ModuleError::State::take_pending(bool normalize) noexcept {
    PyObject *t = nullptr, *v = nullptr, *tb = nullptr;
    PyErr_Fetch(&t, &v, &tb);
    if (normalize) PyErr_NormalizeException(&t, &v, &tb);
    return {PyRef::steal(t), PyRef::steal(v), PyRef::steal(tb)};
}

PyObject* ModuleError::materialize() noexcept {
    State::Kind& kind = state_->kind;
    if (auto* fetched = std::get_if<State::Fetched>(&kind)) return fetched->value.get();
    if (std::holds_alternative<State::Pending>(kind)) {
        return state_->become_fetched(State::take_pending(true)).value.get();
    }
    auto* fault = std::get_if<State::Fault>(&kind);
    if (fault != nullptr && fault->raised.value) return fault->raised.value.get();

    // Lazy, or a fault without its exception: raise a copy (raising spends an error) and fetch it
    // back, keeping whatever is pending (nothing, normally) out of the way.
    State::Fetched saved = State::take_pending(false);
    StatePtr copy;
    if (fault != nullptr) {
        copy.reset(new (std::nothrow)
                       State(std::in_place_type<State::Fault>, std::string(fault->message)));
    } else if (const auto* lazy = std::get_if<State::Lazy>(&kind)) {
        copy.reset(new (std::nothrow) State(std::in_place_type<State::Lazy>, lazy->type,
                                            std::string(lazy->message)));
    }
    if (copy) {
        ModuleError(std::move(copy)).raise();
    } else {
        PyErr_NoMemory();
    }
    State::Fetched made = State::take_pending(true);
    PyObject* instance = made.value.get();
    if (fault != nullptr) {
        fault->raised = std::move(made);
    } else {
        state_->become_fetched(std::move(made));
    }
    PyErr_Restore(saved.type.release(), saved.value.release(), saved.traceback.release());
    return instance;
}

PyRef ModuleError::cause() noexcept {
    PyObject* inst = materialize();
    return inst != nullptr ? PyRef::steal(PyException_GetCause(inst)) : PyRef();
}

void ModuleError::set_cause(PyObject* cause) noexcept {
    if (PyObject* inst = materialize()) {
        Py_XINCREF(cause);  // PyException_SetCause steals
        PyException_SetCause(inst, cause);
    }
}

namespace {

// Raises type(message). On PyPy, PyErr_SetString makes the str inside the interpreter, so no new
// str crosses cpyext, a crossing that costs more than the rest of the raise; a message holding a
// NUL, which a C string cannot carry, is made into a str from its bytes first, as on CPython
// (where PyErr_SetString would add a strlen). Without the str, the interpreter's MemoryError
// stays raised.
void set_error(PyObject* type, const std::string& message) noexcept {
    if constexpr (kIsPyPy) {
        if (message.find('\0') == std::string::npos) [[likely]] {
            PyErr_SetString(type, message.c_str());
            return;
        }
    }
    PyRef text = new_str(message);
    if (text) PyErr_SetObject(type, text.get());
}

}  // namespace

void ModuleError::raise() && noexcept {
    State::Kind& kind = state_->kind;
    if (auto* lazy = std::get_if<State::Lazy>(&kind)) {
        set_error(lazy->type, lazy->message);
        return;
    }
    State::Fetched* taken = std::get_if<State::Fetched>(&kind);
    if (auto* fault = std::get_if<State::Fault>(&kind)) {
        if (!fault->raised.value) {
            PyObject* panic = panic_exception_type();
            if (panic == nullptr) return;  // the reason it could not be created stays raised
            set_error(panic, fault->message);
            return;
        }
        taken = &fault->raised;
    }
    if (taken == nullptr) return;  // pending: still raised
    PyErr_Restore(taken->type.release(), taken->value.release(), taken->traceback.release());
}

std::string ModuleError::debug_description() {
    materialize();
    const auto* taken = std::get_if<State::Fetched>(&state_->kind);
    if (taken == nullptr) taken = &std::get<State::Fault>(state_->kind).raised;
    return "ModuleError { type: " + repr_text(taken->type.get()) +
           ", value: " + repr_text(taken->value.get()) +
           ", traceback: " + repr_text(taken->traceback.get()) + " }";
}

void adopt_panic_exception_type(PyObject* type) noexcept {
    if (g_panic_type != nullptr) return;
    Py_INCREF(type);
    g_panic_type = type;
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
    return conversion_error_of_type(Py_TYPE(object), target);
}

ModuleError conversion_error_of_type(PyTypeObject* type, std::string_view target) {
    auto qualname = type_name_text(type, "__qualname__");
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

namespace {

// The error of class `type` (exactly that class) whose text is `message` + str(error), keeping
// only the original's __cause__.
ModuleError prefixed(PyObject* type, std::string message, ModuleError&& error) {
    PyRef cause;
    if (const std::string* text = error.lazy_message()) {
        message += *text;  // str() of an exception built from this text; no cause
    } else {
        message += text_of(error.materialize());
        cause = error.cause();
    }
    ModuleError result = ModuleError::lazy(type, std::move(message));
    result.set_cause(cause.get());
    return result;
}

// The UnicodeEncodeError made anew with "<field>: " in front of its reason, its other parts (the
// encoding, the str, where the characters lie) kept: str() of the error ends with the reason.
ModuleError encode_error_of_field(std::string_view field, ModuleError&& error) {
    PyObject* instance = error.materialize();
    if (instance == nullptr) return std::move(error);
    std::array<PyRef, 5> parts;  // encoding, object, start, end, reason
    const std::array<const char*, 5> names = {"encoding", "object", "start", "end", "reason"};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        parts[i] = PyRef::steal(PyObject_GetAttrString(instance, names[i]));
        if (!parts[i]) return fetch_error();
    }
    std::string prefix(field);
    prefix += ": ";
    PyRef head = PyRef::steal(
        PyUnicode_FromStringAndSize(prefix.data(), static_cast<Py_ssize_t>(prefix.size())));
    if (!head) return fetch_error();
    PyRef reason = PyRef::steal(PyUnicode_Concat(head.get(), parts[4].get()));
    if (!reason) return fetch_error();
    PyRef named = PyRef::steal(
        PyObject_CallFunctionObjArgs(PyExc_UnicodeEncodeError, parts[0].get(), parts[1].get(),
                                     parts[2].get(), parts[3].get(), reason.get(), nullptr));
    if (!named) return fetch_error();
    return ModuleError::fetched(PyRef::borrow(PyExc_UnicodeEncodeError), std::move(named), PyRef());
}

}  // namespace

ModuleError argument_error(std::string_view parameter, ModuleError&& error) {
    if (!error.is_exactly(PyExc_TypeError)) return std::move(error);
    std::string message = "argument '";
    message += parameter;
    message += "': ";
    return prefixed(PyExc_TypeError, std::move(message), std::move(error));
}

ModuleError field_error(std::string_view field, ModuleError&& error) {
    for (PyObject* type : {PyExc_TypeError, PyExc_ValueError, PyExc_OverflowError}) {
        if (error.is_exactly(type)) {
            std::string message(field);
            message += ": ";
            return prefixed(type, std::move(message), std::move(error));
        }
    }
    if (error.is_exactly(PyExc_UnicodeEncodeError)) {
        return encode_error_of_field(field, std::move(error));
    }
    return std::move(error);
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
