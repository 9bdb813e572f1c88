// Call frames: every entry from the interpreter into native code runs inside one. A frame runs the
// body, hands back its new reference, or raises the body's ModuleError and returns the C API's
// failure value. Nothing escapes a frame: a C++ exception becomes a PanicException (running out of
// memory, std::bad_alloc, a MemoryError).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "module_error.hpp"
#include "pypy/stack_reserve.hpp"

namespace qirex {

// Raises the PanicException for the C++ exception being handled, or MemoryError for a
// std::bad_alloc. Call only inside a catch block.
void raise_caught_exception() noexcept;

// Raises a body's error. Out of line: the success path of every frame stays short.
[[gnu::noinline, gnu::cold]] void raise_error(ModuleError&& error) noexcept;

// Runs `body` (returning PyResult) and converts its outcome: new reference or null. Frames may
// nest (a body can call into Python and from there into the module again); they share no state.
// On PyPy the frame first makes the stack check of pypy/stack_reserve.hpp.
template <class Body>
[[gnu::always_inline]] inline PyObject* run_frame(Body&& body) noexcept {
    if constexpr (kIsPyPy) {
        if (!pypy::enter_with_stack_reserve()) return nullptr;
    }
    PyObject* out = nullptr;
    try {
        PyResult result = body();
        if (result) [[likely]] {
            out = (*result).release();
        } else {
            raise_error(std::move(result).error());
        }
    } catch (...) {
        raise_caught_exception();
    }
    if constexpr (kIsPyPy) pypy::leave_stack_check();
    return out;
}

// Every parameter of the module's functions is positional-or-keyword and required.
template <std::size_t N>
struct CallSignature {
    std::string_view function;  // "safe_float"
    std::array<std::string_view, N> parameters;
};

template <std::size_t N>
using ArgumentSlots = std::array<PyObject*, N>;  // borrowed references

// The error of a failed binding; shared by every arity. `filled` marks the slots that hold a value.
ModuleError too_many_positional(std::string_view function, std::size_t n, Py_ssize_t nargs);
ModuleError multiple_values(std::string_view function, std::string_view parameter);
ModuleError unexpected_keyword(std::string_view function, PyObject* keyword);
ModuleError missing_arguments(std::string_view function, const std::string_view* parameters,
                              const bool* filled, std::size_t n);

// The parameter names of one signature as interned str objects (process lifetime), made on the
// first call by keyword. A keyword written in Python source is the interned str itself, so most
// keywords are matched by address, without reading their text. `ready` stays false when
// interning failed: keywords are then matched by their text alone.
template <std::size_t N>
struct InternedParameters {
    std::array<PyObject*, N> names{};
    bool ready = false;
};

template <std::size_t N>
void intern_parameters(const CallSignature<N>& signature,
                       InternedParameters<N>& interned) noexcept {
    for (std::size_t p = 0; p < N; ++p) {
        if (interned.names[p] != nullptr) continue;
        // Each name is a whole string literal, so NUL-terminated.
        interned.names[p] = PyUnicode_InternFromString(signature.parameters[p].data());
        if (interned.names[p] == nullptr) {
            PyErr_Clear();
            return;
        }
    }
    interned.ready = true;
}

// Binds the fastcall arguments to the signature's slots. Allocates nothing when it succeeds: the
// slots are a fixed array and keywords are matched by address against `interned` (when given and
// ready), else by a linear scan over the parameter names' text.
template <std::size_t N>
Result<ArgumentSlots<N>> bind_arguments(const CallSignature<N>& signature, PyObject* const* args,
                                        Py_ssize_t nargs, PyObject* kwnames,
                                        const InternedParameters<N>* interned = nullptr) {
    ArgumentSlots<N> slots{};
    if (nargs > static_cast<Py_ssize_t>(N)) {
        return unexpected(too_many_positional(signature.function, N, nargs));
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) slots[static_cast<std::size_t>(i)] = args[i];
    if (kwnames != nullptr) {
        const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* name = PyTuple_GET_ITEM(kwnames, k);
            std::size_t match = N;
            if (interned != nullptr && interned->ready) {
                for (std::size_t p = 0; p < N; ++p) {
                    if (interned->names[p] == name) {
                        match = p;
                        break;
                    }
                }
            }
            Py_ssize_t size = 0;
            const char* text = nullptr;
            if (match == N) {
                text = PyUnicode_AsUTF8AndSize(name, &size);
                if (text == nullptr) PyErr_Clear();  // a lone surrogate matches no parameter
            }
            if (text != nullptr) {
                const std::string_view keyword(text, static_cast<std::size_t>(size));
                for (std::size_t p = 0; p < N; ++p) {
                    if (signature.parameters[p] == keyword) {
                        match = p;
                        break;
                    }
                }
            }
            if (match == N) return unexpected(unexpected_keyword(signature.function, name));
            if (slots[match] != nullptr) {
                return unexpected(multiple_values(signature.function, signature.parameters[match]));
            }
            slots[match] = args[nargs + k];
        }
    }
    if (nargs < static_cast<Py_ssize_t>(N)) {
        bool filled[N];
        bool any_missing = false;
        for (std::size_t p = 0; p < N; ++p) {
            filled[p] = slots[p] != nullptr;
            any_missing |= !filled[p];
        }
        if (any_missing) {
            return unexpected(
                missing_arguments(signature.function, signature.parameters.data(), filled, N));
        }
    }
    return slots;
}

// Passes a conversion's error through argument_error for `parameter`.
template <class T>
Result<T> for_argument(std::string_view parameter, Result<T>&& converted) {
    if (!converted) return unexpected(argument_error(parameter, std::move(converted).error()));
    return std::move(converted);
}

// ---- The frames, one per C calling convention. `F` supplies the body. ----

// F's arguments when they are not exactly its parameters in order: out of line, so that the
// common call by position keeps a small frame.
template <class F>
[[gnu::noinline]] Result<ArgumentSlots<F::signature.parameters.size()>> bind_by_keyword(
    PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    constexpr std::size_t N = F::signature.parameters.size();
    static InternedParameters<N> interned;  // per function; read and written under the GIL
    if (kwnames != nullptr && !interned.ready) intern_parameters(F::signature, interned);
    return bind_arguments(F::signature, args, nargs, kwnames, &interned);
}

// METH_FASTCALL | METH_KEYWORDS. F has `static constexpr CallSignature<N> signature` and
// `static PyResult call(const ArgumentSlots<N>&)`.
template <class F>
PyObject* fastcall_frame(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) noexcept {
    constexpr std::size_t N = F::signature.parameters.size();
    return run_frame([&]() -> PyResult {
        ArgumentSlots<N> slots;
        if (kwnames == nullptr && nargs == static_cast<Py_ssize_t>(N)) [[likely]] {
            for (std::size_t i = 0; i < N; ++i) slots[i] = args[i];  // nothing to match
        } else {
            auto bound = bind_by_keyword<F>(args, nargs, kwnames);
            if (!bound) return unexpected(std::move(bound).error());
            slots = *bound;
        }
        return F::call(slots);  // one call site: where F::call is inline, one copy of it
    });
}

// METH_NOARGS: PyResult body(PyObject* self); the method's unused second argument is dropped.
template <PyResult (*Body)(PyObject*)>
PyObject* noargs_frame(PyObject* self, PyObject* /*unused*/) noexcept {
    return run_frame([&] { return Body(self); });
}

// A METH_NOARGS module function F: PyResult F::call(PyObject* module).
template <class F>
PyObject* noargs_function_frame(PyObject* module, PyObject* /*unused*/) noexcept {
    return run_frame([&] { return F::call(module); });
}

// Unary slots (tp_repr, nb_int): PyResult body(PyObject* self).
template <PyResult (*Body)(PyObject*)>
PyObject* unary_frame(PyObject* self) noexcept {
    return run_frame([&] { return Body(self); });
}

template <PyResult (*Body)(PyObject*, PyObject*, int)>
PyObject* richcompare_frame(PyObject* self, PyObject* other, int op) noexcept {
    return run_frame([&] { return Body(self, other, op); });
}

template <PyResult (*Body)(PyObject*, void*)>
PyObject* getter_frame(PyObject* self, void* closure) noexcept {
    return run_frame([&] { return Body(self, closure); });
}

template <PyResult (*Body)(PyTypeObject*, PyObject*, PyObject*)>
PyObject* construct_frame(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    return run_frame([&] { return Body(type, args, kwargs); });
}

// Deallocation cannot fail and has no caller to raise to: a fault is reported as unraisable.
template <void (*Body)(PyObject*)>
void dealloc_frame(PyObject* self) noexcept {
    try {
        Body(self);
    } catch (...) {
        raise_caught_exception();
        PyErr_WriteUnraisable(nullptr);
    }
}

}  // namespace qirex
