// safe_float(value, decimals): the interface is fixed (names, conversions, their errors); the
// rounding itself is not provided, so a call that gets past the conversions always faults.
#include <cstdint>
#include <limits>

#include "conversions.hpp"
#include "helpers/functions.hpp"

namespace qirex {

namespace {

Result<std::uint32_t> to_uint32(PyObject* object) {
    auto wide = to_int64(object);
    if (!wide) return unexpected(std::move(wide).error());
    if (*wide < 0 || *wide > std::numeric_limits<std::uint32_t>::max()) {
        return unexpected(ModuleError::lazy(PyExc_OverflowError,
                                            "out of range integral type conversion attempted"));
    }
    return static_cast<std::uint32_t>(*wide);
}

}  // namespace

[[gnu::always_inline]] inline PyResult SafeFloat::call(const ArgumentSlots<2>& args) {
    auto value = for_argument("value", to_double(args[0]));
    if (!value) return unexpected(std::move(value).error());
    auto decimals = for_argument("decimals", to_uint32(args[1]));
    if (!decimals) return unexpected(std::move(decimals).error());
    return unexpected(ModuleError::fault("not yet implemented"));
}

template PyObject* fastcall_frame<SafeFloat>(PyObject*, PyObject* const*, Py_ssize_t,
                                             PyObject*) noexcept;

}  // namespace qirex
