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
//   format         the four typical instants in turn (no fraction, milliseconds, microseconds,
//                  a leap second)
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
#include <span>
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

constexpr UtcDateTime kInstants[] = {
    {2024, 3, 5, 52'200, 0},
    {2024, 3, 5, 23'400, 123'000'000},
    {2024, 3, 5, 23'400, 123'456'000},
    {2016, 12, 31, 86'399, 1'500'000'000},
};

// Hides a value from the optimiser: it must be computed and may have changed.
template <class T>
inline void opaque(T& value) {
    asm volatile("" : "+r"(value) : : "memory");
}

std::uint64_t parse_loop(std::span<const std::string_view> texts, long iterations) {
    std::uint64_t sum = 0;
    std::size_t i = 0;
    for (long n = 0; n < iterations; ++n) {
        const std::string_view text = texts[i];
        const char* data = text.data();
        opaque(data);
        const auto result = qirex::parse_rfc3339(std::string_view(data, text.size()));
        sum += result ? result->second_of_day + result->nanosecond + result->day : 1;
        opaque(sum);
        if (++i == texts.size()) i = 0;
    }
    return sum;
}

std::uint64_t format_loop(long iterations) {
    std::uint64_t sum = 0;
    std::size_t i = 0;
    char buffer[qirex::kMaxFormattedLength];
    for (long n = 0; n < iterations; ++n) {
        const UtcDateTime* t = &kInstants[i];
        opaque(t);
        const std::size_t length = qirex::format_rfc3339(*t, buffer);
        sum += length + static_cast<unsigned char>(buffer[length - 1]);
        opaque(sum);
        if (++i == std::size(kInstants)) i = 0;
    }
    return sum;
}

int usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s parse|parse-z|parse-offset|parse-us|parse-ms|format ITERATIONS\n",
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
    const struct {
        std::string_view mode;
        std::size_t first;
        std::size_t count;
    } kParseModes[] = {
        {"parse", 0, 4}, {"parse-z", 0, 1}, {"parse-offset", 1, 1},
        {"parse-us", 2, 1}, {"parse-ms", 3, 1},
    };
    std::uint64_t sum = 0;
    if (mode == "format") {
        sum = format_loop(iterations);
    } else {
        const auto* m = std::find_if(std::begin(kParseModes), std::end(kParseModes),
                                     [&](const auto& candidate) { return candidate.mode == mode; });
        if (m == std::end(kParseModes)) return usage(argv[0]);
        sum = parse_loop(std::span(kTexts).subspan(m->first, m->count), iterations);
    }
    std::printf("%s: %ld calls, checksum %llu\n", argv[1], iterations,
                static_cast<unsigned long long>(sum));
    return 0;
}
