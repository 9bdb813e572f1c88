// Speed of parse_rfc3339 and format_rfc3339: ns per call, round-robin over eight representative
// texts (Z, offsets, U+2212, fractions of 3, 6 and 9 digits, a leap second) and eight instants
// (every fraction width). No benchmark library; std::chrono::steady_clock, best of 5 runs.
//
//   rfc3339_bench [ROUNDS]     one round = one parse of each text and one format of each instant
//                              (default 2,000,000 rounds, 16 million calls of each per run)
//
// Instructions per call with callgrind (the two functions live in their own translation unit, so
// callgrind counts them as functions with their calls):
//   valgrind --tool=callgrind --callgrind-out-file=/tmp/rfc3339.cg ./rfc3339_bench 2000
//   callgrind_annotate --inclusive=yes /tmp/rfc3339.cg | grep -E 'parse_rfc3339|format_rfc3339'
// and divide each inclusive Ir by the number of calls this program prints. In a build with LTO
// the calls may be inlined; then run two round counts and divide the difference of the totals
// ("PROGRAM TOTALS") by the difference of the calls (this includes a few loop instructions).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/calendar.hpp"
#include "core/rfc3339.hpp"

namespace {

using qirex::UtcDateTime;

constexpr std::string_view kTexts[] = {
    "2024-03-05T14:30:00Z",           "2024-03-05T14:30:00+08:00",
    "2024-01-01T00:30:00-05:00",      "2024-01-01T00:00:00\u221205:00",
    "2024-03-05 14:30:00.123+00:00",  "2024-03-05T14:30:00.123456+00:00",
    "2024-03-05t14:30:00.123456789z", "2016-12-31T23:59:60.5Z",
};

constexpr UtcDateTime kInstants[] = {
    {2024, 3, 5, 52'200, 0},
    {2024, 3, 5, 23'400, 123'000'000},
    {2024, 3, 5, 23'400, 123'456'000},
    {1, 1, 1, 0, 0},
    {9999, 12, 31, 86'399, 999'999'000},
    {1970, 1, 1, 0, 500'000'000},
    {2000, 2, 29, 43'200, 1'000},
    {2023, 12, 31, 86'399, 0},
};

constexpr std::size_t kCount = std::size(kTexts);
static_assert(std::size(kInstants) == kCount);

// Hides a value from the optimiser: it must be computed and may have changed.
template <class T>
inline void opaque(T& value) {
    asm volatile("" : "+r"(value) : : "memory");
}

volatile std::uint64_t g_sink;

std::uint64_t parse_rounds(long rounds) {
    std::uint64_t sum = 0;
    for (long r = 0; r < rounds; ++r) {
        for (std::string_view text : kTexts) {
            const char* data = text.data();
            opaque(data);
            const auto result = qirex::parse_rfc3339(std::string_view(data, text.size()));
            sum += result ? result->second_of_day + result->nanosecond : 1;
        }
    }
    return sum;
}

std::uint64_t format_rounds(long rounds) {
    std::uint64_t sum = 0;
    char buffer[qirex::kMaxFormattedLength];
    for (long r = 0; r < rounds; ++r) {
        for (const UtcDateTime& instant : kInstants) {
            const UtcDateTime* t = &instant;
            opaque(t);
            sum += qirex::format_rfc3339(*t, buffer);
            sum += static_cast<unsigned char>(buffer[20]);
            opaque(sum);
        }
    }
    return sum;
}

// Best of `runs` runs, in ns per call.
template <class Work>
double best_ns_per_call(Work work, long rounds, int runs) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        g_sink = g_sink + work(rounds);
        const std::chrono::duration<double, std::nano> elapsed =
            std::chrono::steady_clock::now() - start;
        const double per_call = elapsed.count() / static_cast<double>(rounds * kCount);
        if (per_call < best) best = per_call;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const long rounds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 2'000'000;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: %s [ROUNDS > 0]\n", argv[0]);
        return 2;
    }
    for (std::string_view text : kTexts) {
        if (!qirex::parse_rfc3339(text)) {
            std::fprintf(stderr, "refused: %.*s\n", static_cast<int>(text.size()), text.data());
            return 1;
        }
    }
    constexpr int kRuns = 5;
    const double parse_ns = best_ns_per_call(parse_rounds, rounds, kRuns);
    const double format_ns = best_ns_per_call(format_rounds, rounds, kRuns);
    const long calls = rounds * static_cast<long>(kCount) * kRuns;
    std::printf("parse_rfc3339:  %6.2f ns/call (best of %d runs, %ld calls in all)\n", parse_ns,
                kRuns, calls + static_cast<long>(kCount));  // with the check above
    std::printf("format_rfc3339: %6.2f ns/call (best of %d runs, %ld calls in all)\n", format_ns,
                kRuns, calls);
    return 0;
}
