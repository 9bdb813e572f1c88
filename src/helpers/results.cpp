/*
 * Turns a failure code or an unusable clock reading into an error value for the caller to pass on.
 */
#include "helpers/results.hpp"

#include <cerrno>
#include <string>

namespace qirex {

PyObject* failure_type(Failure failure) noexcept {
    return is_general_failure(failure) ? PyExc_RuntimeError : PyExc_ValueError;
}

ModuleError failure_error(Failure failure) {
    // general_failure sets RuntimeError itself, so this branch must agree with failure_type.
    if (is_general_failure(failure)) return general_failure(message(failure));
    return ModuleError::lazy(failure_type(failure), std::string(message(failure)));
}

ModuleError clock_fault_of_read(bool read, const timespec& now) {
    return clock_fault(read, now, errno);
}

}  // namespace qirex
