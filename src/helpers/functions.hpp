// The module-level functions: their call signatures and bodies. The function table in module.cpp
// wraps each body in its call frame.
#pragma once

#include "call_frame.hpp"

namespace qirex {

struct SafeFloat {
    static constexpr CallSignature<2> signature{"safe_float", {"value", "decimals"}};
    static PyResult call(const ArgumentSlots<2>& args);
};

struct TruncateToDay {
    static constexpr CallSignature<1> signature{"truncate_to_day", {"date"}};
    static PyResult call(const ArgumentSlots<1>& args);
};

struct StrToDate {
    static constexpr CallSignature<1> signature{"str_to_date", {"s"}};
    static PyResult call(const ArgumentSlots<1>& args);
};

struct DateToStr {
    static constexpr CallSignature<1> signature{"date_to_str", {"d"}};
    static PyResult call(const ArgumentSlots<1>& args);
};

struct MsToDate {
    static constexpr CallSignature<1> signature{"ms_to_date", {"ts"}};
    static PyResult call(const ArgumentSlots<1>& args);
};

// METH_NOARGS bodies: the argument is the module.
struct NowDate {
    static PyResult call(PyObject* module);
};

struct NowMs {
    static PyResult call(PyObject* module);
};

}  // namespace qirex
