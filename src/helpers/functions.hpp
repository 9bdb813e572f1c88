// The module-level functions: their call signatures and bodies. The function table in module.cpp
// wraps each body in its call frame.
#pragma once

#include "call_frame.hpp"

namespace qirex {

struct SafeFloat {
    static constexpr CallSignature<2> signature{"safe_float", {"value", "decimals"}};
    static PyResult call(const ArgumentSlots<2>& args);
};

}  // namespace qirex
