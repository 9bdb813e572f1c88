// truncate_to_day(date): the start of a UTC datetime's own calendar day (rules::truncate_to_day).
#include "core/date_functions.hpp"
#include "helpers/datetime_interchange.hpp"
#include "helpers/functions.hpp"
#include "helpers/results.hpp"

namespace qirex {

namespace {

// truncate_to_day for every argument: the argument's checks in their order, with their errors.
[[gnu::noinline]] PyResult truncate_general(PyObject* object) {
    auto date = for_argument("date", from_py_datetime(object));
    if (!date) return unexpected(std::move(date).error());
    return rules::truncate_to_day(*date, PyResults{});
}

}  // namespace

[[gnu::always_inline]] inline PyResult TruncateToDay::call(const ArgumentSlots<1>& args) {
    // The common case, straight from the datetime's struct: in a year whose every instant has a
    // nanosecond count, so that the rule needs its date alone. The rest (the two edge years and
    // beyond) takes the general path, to the same rule.
    if (CivilDateTime f; ordinary_utc_fields(args[0], f) && is_whole_nanos_year(f.year))
        [[likely]] {
        return rules::truncate_to_day(instant_of(f), PyResults{});
    }
    return truncate_general(args[0]);
}

template PyObject* fastcall_frame<TruncateToDay>(PyObject*, PyObject* const*, Py_ssize_t,
                                                 PyObject*) noexcept;

}  // namespace qirex
