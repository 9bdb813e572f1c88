// PyPy: the stack check that every call frame (call_frame.hpp) makes on entry. Near the end of its
// stack PyPy aborts the process in calls that must not fail, taking a pending exception over
// (PyErr_Fetch) first of all; its own check (Py_EnterRecursiveCall, a sixteenth of the stack)
// leaves too little for that. So the frame checks from kStackReserve bytes deeper, and a call
// with less stack left is refused with RecursionError. CPython declares nothing here that it
// calls: the frame makes the check on PyPy only (kIsPyPy), and only PyPy builds the .cpp.
#pragma once

#include <cstddef>

#include "python.hpp"

namespace qirex::pypy {

inline constexpr std::size_t kStackReserve = std::size_t{32} * 1024;

// Whether a frame may run here: false, with RecursionError raised, when less stack is left than
// PyPy's own recursion check keeps free plus kStackReserve.
bool enter_with_stack_reserve() noexcept;

// Ends what enter_with_stack_reserve began. Through PyPy 7.3 Py_LeaveRecursiveCall does nothing:
// the check measures the stack and keeps no count. Being an exported function, it still costs a
// crossing into the interpreter, on every call; so there it is skipped.
[[gnu::always_inline]] inline void leave_stack_check() noexcept {
#if !(defined(PYPY_VERSION_NUM) && PYPY_VERSION_NUM < 0x07040000)
    Py_LeaveRecursiveCall();
#endif
}

}  // namespace qirex::pypy
