// Native stack capture for the diagnostic text of helper failures, switched on by the environment
// variable QIREX_BACKTRACE (any value but "0"). No Python here.
#pragma once

#include <string>

namespace qirex {

// Reads the switch once per process; the answer holds for the life of the process.
bool backtrace_enabled() noexcept;

// The calling thread's native stack, one frame a line, innermost first, without trailing white
// space. Symbol names are demangled where the dynamic symbol table knows them.
std::string capture_backtrace();

}  // namespace qirex
