// libFuzzer target for parse_rfc3339 and format_rfc3339. Build and run with fuzz/run.sh.
//
// Differential: parse_rfc3339 (the eight-byte shortcut for the common shapes, then the general
// reader) must give exactly what the general reader alone gives, value or error, for every text;
// the shortcut alone may only accept texts that the general reader accepts, with the same value.
// Every accepted text must give a UtcDateTime that keeps its invariants; the instant that Python
// receives from it (microseconds, a leap second folded onto second 59, years 1-9999) must survive
// format_rfc3339 -> parse_rfc3339 unchanged, and the instant itself, leap second included, must
// be written in a form that reads back as the same instant cut to microseconds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "core/calendar.hpp"
#include "core/rfc3339.hpp"

namespace {

void require(bool holds, const char* what, std::string_view text) {
    if (holds) return;
    std::fprintf(stderr, "broken: %s; input %zu bytes: \"%.*s\"\n", what, text.size(),
                 static_cast<int>(text.size()), text.data());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qirex;
    // An exactly sized heap copy: AddressSanitizer reports any read past the view.
    const std::unique_ptr<char[]> copy(new char[size]);
    if (size != 0) std::memcpy(copy.get(), data, size);
    const std::string_view text(copy.get(), size);

    const auto parsed = parse_rfc3339(text);
    const Rfc3339Readers readers = parse_rfc3339_by_reader(text);
    const auto& general = readers.general;
    require(parsed.has_value() == general.has_value(), "shortcut and general reader disagree",
            text);
    if (readers.shortcut) {
        require(general.has_value(), "shortcut accepted a text the general reader refuses", text);
        require(*readers.shortcut == *general, "shortcut and general reader give other instants",
                text);
    }
    if (!parsed) {
        require(parsed.error() == general.error(), "shortcut changed the error", text);
        require(!message(parsed.error()).empty(), "error without a message", text);
        return 0;
    }
    require(*parsed == *general, "parse_rfc3339 and the general reader give other instants", text);
    const UtcDateTime t = *parsed;
    require(t.year >= -1 && t.year <= 10000, "UTC year outside [-1, 10000]", text);
    require(is_valid_date(t.year, t.month, t.day), "invalid date", text);
    require(t.second_of_day < kSecondsPerDay, "second_of_day >= 86400", text);
    require(t.nanosecond < 2 * kNanosPerSecond, "nanosecond >= 2e9", text);
    require(!t.is_leap_second() || t.second_of_day % 60 == 59, "leap second off second 59", text);
    require(size >= 20, "accepted text shorter than the shortest form", text);

    char written[kMaxFormattedLength];
    const std::size_t written_length = format_rfc3339(t, written);
    if (t.year < 0 || t.year > 9999) {
        require(written_length == 0, "year outside 0-9999 written", text);
        return 0;
    }
    // The instant as it is, a leap second as second 60: what reads back is t cut to microseconds.
    require(written_length >= 25 && written_length <= kMaxFormattedLength, "formatted length",
            text);
    const auto reread = parse_rfc3339(std::string_view(written, written_length));
    require(reread.has_value(), "written text refused", std::string_view(written, written_length));
    UtcDateTime cut = t;
    cut.nanosecond -= cut.nanosecond % 1000;
    require(*reread == cut, "written text reads back as another instant",
            std::string_view(written, written_length));

    if (t.year < 1) return 0;  // a Python datetime cannot hold it
    UtcDateTime seen = t;
    if (seen.is_leap_second()) seen.nanosecond -= kNanosPerSecond;
    seen.nanosecond -= seen.nanosecond % 1000;

    char buffer[kMaxFormattedLength];
    const std::size_t length = format_rfc3339(seen, buffer);
    require(length == 25 || length == 29 || length == 32, "formatted length", text);
    const auto back = parse_rfc3339(std::string_view(buffer, length));
    require(back.has_value(), "formatted text refused", std::string_view(buffer, length));
    require(*back == seen, "round trip changed the instant", std::string_view(buffer, length));
    return 0;
}
