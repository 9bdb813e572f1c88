#include "call_frame.hpp"

#include <exception>
#include <new>
#include <string>

#include "core/binding_messages.hpp"

namespace qirex {

void raise_error(ModuleError&& error) noexcept {
    std::move(error).raise();
}

void raise_caught_exception() noexcept {
    const char* what = "native code panicked";
    try {
        throw;
    } catch (const std::bad_alloc&) {
        // Out of memory is no fault of the module: the interpreter's MemoryError, as when one of
        // its own allocations fails (a record's text copied, a message built).
        PyErr_NoMemory();
        return;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    // Building the fault's message can itself run out of memory: then raise MemoryError.
    try {
        ModuleError::fault(what).raise();
    } catch (...) {
        PyErr_NoMemory();
    }
}

ModuleError too_many_positional(std::string_view function, std::size_t n, Py_ssize_t nargs) {
    return ModuleError::lazy(PyExc_TypeError, too_many_positional_message(function, n, nargs));
}

ModuleError multiple_values(std::string_view function, std::string_view parameter) {
    return ModuleError::lazy(PyExc_TypeError, multiple_values_message(function, parameter));
}

ModuleError unexpected_keyword(std::string_view function, PyObject* keyword) {
    return ModuleError::lazy(PyExc_TypeError,
                             unexpected_keyword_message(function, text_of(keyword)));
}

ModuleError missing_arguments(std::string_view function, const std::string_view* parameters,
                              const bool* filled, std::size_t n) {
    return ModuleError::lazy(PyExc_TypeError,
                             missing_arguments_message(function, parameters, filled, n));
}

}  // namespace qirex
