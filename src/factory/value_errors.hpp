// The errors of values a record cannot hold, shared by the C API and the Python factory. Each
// message leaves the field's name out: field_error puts it in front (a UnicodeDecodeError, whose
// text the interpreter composes, carries it at the front of its reason instead).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/utf8.hpp"
#include "module_error.hpp"
#include "types/enum_tables.hpp"

namespace qirex::factory {

// What a record's position in its source is when the record comes from no source.
inline constexpr std::int64_t kNoPosition = -1;

// How an error names a field: "code", or for the record at `position` of a record source (counted
// from 0) "record 7: code".
std::string field_shown(std::string_view field, std::int64_t position);

// ValueError "<value> is outside the values of OrderStatus (0 to 5)".
[[gnu::cold]] ModuleError outside_enum(EnumId id, std::string_view value);

// ValueError "data is NULL but size is <size>".
[[gnu::cold]] ModuleError null_text_error(std::size_t size);

// ValueError for a text size beyond PY_SSIZE_T_MAX, which no str can have.
[[gnu::cold]] ModuleError text_size_error(std::size_t size);

// UnicodeDecodeError ('utf-8', the bytes, start, end, "<field>: <reason>"), as decoding the bytes
// would raise it.
[[gnu::cold]] ModuleError utf8_decode_error(std::string_view field, std::string_view bytes,
                                            const Utf8Fault& fault);

// ValueError for seconds outside the years 1 to 9999.
[[gnu::cold]] ModuleError instant_out_of_range(std::int64_t seconds);

// ValueError for nanoseconds beyond 999999999, or beyond 1999999999 on the 59th second of a minute.
[[gnu::cold]] ModuleError nanoseconds_out_of_range(std::uint32_t nanoseconds);

}  // namespace qirex::factory
