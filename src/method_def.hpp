// Method table entries for a module's functions: each wraps its body in the frame of its calling
// convention. The function's name is the one its call signature reports in binding errors.
#pragma once

#include "call_frame.hpp"
#include "types/dotted_texts.hpp"

namespace qirex {

// METH_FASTCALL | METH_KEYWORDS. F as for fastcall_frame; `doc` may be null.
template <class F>
constexpr PyMethodDef fastcall_method(const char* doc) {
    static_assert(is_nul_terminated(F::signature.function), "the name goes to the interpreter");
    // METH_FASTCALL functions are stored in the PyCFunction slot of PyMethodDef.
    return {F::signature.function.data(),
            reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fastcall_frame<F>)),
            METH_FASTCALL | METH_KEYWORDS, doc};
}

// METH_NOARGS: PyResult body(PyObject* module).
template <PyResult (*Body)(PyObject*)>
constexpr PyMethodDef noargs_method(const char* name, const char* doc) {
    return {name, &noargs_frame<Body>, METH_NOARGS, doc};
}

// METH_NOARGS module function: F as for noargs_function_frame.
template <class F>
constexpr PyMethodDef noargs_function(const char* name, const char* doc) {
    return {name, &noargs_function_frame<F>, METH_NOARGS, doc};
}

}  // namespace qirex
