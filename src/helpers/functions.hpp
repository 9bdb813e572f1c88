// The module-level functions: their call signatures and bodies. The function table in module.cpp
// wraps each body in its call frame.
//
// Each body is defined inline in its helper's file, which also instantiates the body's frame
// (QIREX_FRAME there): so the body is inlined into the frame, its result stays in registers, and
// the common case costs no call of its own.
#pragma once

#include "call_frame.hpp"

namespace qirex {

struct SafeFloat {
    static constexpr CallSignature<2> signature{"safe_float", {"value", "decimals"}};
    static inline PyResult call(const ArgumentSlots<2>& args);
};

struct TruncateToDay {
    static constexpr CallSignature<1> signature{"truncate_to_day", {"date"}};
    static inline PyResult call(const ArgumentSlots<1>& args);
};

struct StrToDate {
    static constexpr CallSignature<1> signature{"str_to_date", {"s"}};
    static inline PyResult call(const ArgumentSlots<1>& args);
};

struct DateToStr {
    static constexpr CallSignature<1> signature{"date_to_str", {"d"}};
    static inline PyResult call(const ArgumentSlots<1>& args);
};

struct MsToDate {
    static constexpr CallSignature<1> signature{"ms_to_date", {"ts"}};
    static inline PyResult call(const ArgumentSlots<1>& args);
};

// METH_NOARGS bodies: the argument is the module.
struct NowDate {
    static inline PyResult call(PyObject* module);
};

struct NowMs {
    static inline PyResult call(PyObject* module);
};

extern template PyObject* fastcall_frame<SafeFloat>(PyObject*, PyObject* const*, Py_ssize_t,
                                                    PyObject*) noexcept;
extern template PyObject* fastcall_frame<TruncateToDay>(PyObject*, PyObject* const*, Py_ssize_t,
                                                        PyObject*) noexcept;
extern template PyObject* fastcall_frame<StrToDate>(PyObject*, PyObject* const*, Py_ssize_t,
                                                    PyObject*) noexcept;
extern template PyObject* fastcall_frame<DateToStr>(PyObject*, PyObject* const*, Py_ssize_t,
                                                    PyObject*) noexcept;
extern template PyObject* fastcall_frame<MsToDate>(PyObject*, PyObject* const*, Py_ssize_t,
                                                   PyObject*) noexcept;
extern template PyObject* noargs_function_frame<NowDate>(PyObject*, PyObject*) noexcept;
extern template PyObject* noargs_function_frame<NowMs>(PyObject*, PyObject*) noexcept;

}  // namespace qirex
