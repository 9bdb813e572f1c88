#include "pypy/stack_reserve.hpp"

namespace qirex::pypy {

__attribute__((noinline)) bool enter_with_stack_reserve() noexcept {
    volatile char reserve[kStackReserve];
    reserve[0] = 0;  // the array stays on the stack
    const bool refused = Py_EnterRecursiveCall("") != 0;
    reserve[kStackReserve - 1] = reserve[0];
    return !refused;
}

}  // namespace qirex::pypy
