// A fixed amount of parse_rfc3339 or format_rfc3339 work, for counting instructions per call with
// callgrind: run two iteration counts and divide the difference of the totals by the difference
// of the calls, which cancels start-up and the loop's set-up.
//
//   core_instructions MODE ITERATIONS
//
// MODE is one of
//   parse          the four typical texts in turn (Z, +08:00, microseconds, milliseconds with a
//                  space separator and a negative offset)
//   parse-z        "2024-03-05T14:30:00Z" only
//   parse-offset   "2024-03-05T14:30:00+08:00" only
//   parse-us       "2024-03-05T14:30:00.123456Z" only
//   parse-ms       "2024-03-05 14:30:00.123-05:00" only
//   format         the instants of the four typical texts in turn (no fraction twice,
//                  microseconds, milliseconds)
//   format-leap    a leap second with a fraction, "2016-12-31T23:59:60.500+00:00"
// One iteration is one call. Example:
//   valgrind --tool=callgrind --callgrind-out-file=/dev/null ./core_instructions parse 100000
//   valgrind --tool=callgrind --callgrind-out-file=/dev/null ./core_instructions parse 200000
// and (Ir of the second - Ir of the first) / 100000, taking Ir from the "Collected" line.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

#include "core/calendar.hpp"
#include "core/rfc3339.hpp"

namespace {

using qirex::UtcDateTime;

constexpr std::string_view kTexts[] = {
    "2024-03-05T14:30:00Z",
    "2024-03-05T14:30:00+08:00",
    "2024-03-05T14:30:00.123456Z",
    "2024-03-05 14:30:00.123-05:00",
};

static_assert(std::size(kTexts) == 4);

// The instants of kTexts, and a leap second.
constexpr UtcDateTime kInstants[] = {
    {2024, 3, 5, 52'200, 0},
    {2024, 3, 5, 23'400, 0},
    {2024, 3, 5, 52'200, 123'456'000},
    {2024, 3, 5, 70'200, 123'000'000},
    {2016, 12, 31, 86'399, 1'500'000'000},
};
static_assert(std::size(kInstants) == 5);

// The loops keep their own work small, so that a call's share of the difference is mostly the
// call. The reader and writer live in another translation unit, compiled without link-time
// optimisation (see CMakeLists.txt), so no call can be folded away; each result still feeds the
// checksum. parse_rfc3339 is one call: the shortcut, which jumps to the general reader for the
// texts it leaves. The loops are kept out of main, so that main's registers do not crowd them.
// `count` is 1 or 4, so the text or instant of a turn is picked with a mask.
[[gnu::noinline]] std::uint64_t parse_loop(const std::string_view* texts, std::size_t count,
                                           long iterations) {
    std::uint64_t sum = 0;
    for (long n = 0; n < iterations; ++n) {
        const auto result = qirex::parse_rfc3339(texts[static_cast<std::size_t>(n) & (count - 1)]);
        sum += result->second_of_day;  // every text is accepted: checked before the loop
    }
    return sum;
}

[[gnu::noinline]] std::uint64_t format_loop(const UtcDateTime* instants, std::size_t count,
                                            long iterations) {
    std::uint64_t sum = 0;
    char buffer[qirex::kMaxFormattedLength];
    for (long n = 0; n < iterations; ++n) {
        sum += qirex::format_rfc3339(instants[static_cast<std::size_t>(n) & (count - 1)], buffer);
    }
    return sum + static_cast<unsigned char>(buffer[0]);
}

int usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s parse|parse-z|parse-offset|parse-us|parse-ms|format|format-leap "
                 "ITERATIONS\n",
                 program);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return usage(argv[0]);
    const std::string_view mode = argv[1];
    char* end = nullptr;
    const long iterations = std::strtol(argv[2], &end, 10);
    if (*end != '\0' || iterations <= 0) return usage(argv[0]);

    for (const std::string_view text : kTexts) {
        if (!qirex::parse_rfc3339(text)) {
            std::fprintf(stderr, "refused: %.*s\n", static_cast<int>(text.size()), text.data());
            return 1;
        }
    }
    for (const UtcDateTime& instant : kInstants) {
        char buffer[qirex::kMaxFormattedLength];
        if (qirex::format_rfc3339(instant, buffer) == 0) {
            std::fprintf(stderr, "refused to write an instant of year %d\n", instant.year);
            return 1;
        }
    }
    const struct {
        std::string_view mode;
        std::size_t first;
        std::size_t count;
    } kParseModes[] = {
        {"parse", 0, 4},    {"parse-z", 0, 1},  {"parse-offset", 1, 1},
        {"parse-us", 2, 1}, {"parse-ms", 3, 1},
    };
    std::uint64_t sum = 0;
    if (mode == "format") {
        sum = format_loop(kInstants, 4, iterations);
    } else if (mode == "format-leap") {
        sum = format_loop(kInstants + 4, 1, iterations);
    } else {
        const auto* m = std::find_if(std::begin(kParseModes), std::end(kParseModes),
                                     [&](const auto& candidate) { return candidate.mode == mode; });
        if (m == std::end(kParseModes)) return usage(argv[0]);
        sum = parse_loop(kTexts + m->first, m->count, iterations);
    }
    std::printf("%s: %ld calls, checksum %llu\n", argv[1], iterations,
                static_cast<unsigned long long>(sum));
    return 0;
}
