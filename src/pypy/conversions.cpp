// PyPy's part of the argument conversions (conversions.hpp).
#include "conversions.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace qirex {

std::optional<std::int64_t> int64_of_subclass(PyObject* integer) noexcept {
    unsigned char bytes[sizeof(std::int64_t)];
    if (_PyLong_AsByteArray(reinterpret_cast<PyLongObject*>(integer), bytes, sizeof bytes,
                            /*little_endian=*/1, /*is_signed=*/1) != 0) {
        PyErr_Clear();  // OverflowError: the value needs more than 64 bits
        return std::nullopt;
    }
    std::uint64_t bits = 0;
    for (std::size_t i = sizeof bytes; i-- > 0;) bits = bits << 8 | bytes[i];
    return static_cast<std::int64_t>(bits);
}

}  // namespace qirex
