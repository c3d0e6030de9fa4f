/*
 * Prints phase timings to the checker's own standard error, but only when the environment variable
 * is exactly "1". The environment is read once, on first use. The first mark sets the reference
 * clock, so its times are near zero. Each later mark measures from the previous one.
 */
#include "Timings.h"

#include "EngineNoise.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace QuorlaTest::Timings {

namespace {

using Clock = std::chrono::steady_clock;

bool enabled() {
    // A value such as "true" or "01" leaves the timings off.
    static const bool on = [] {
        const char* value = std::getenv("QUORLA_TEST_TIMINGS");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return on;
}

Clock::time_point& start() {
    static Clock::time_point first = Clock::now();
    return first;
}

double millisecondsBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

} // namespace

void mark(std::string_view phase) {
    if (!enabled())
        return;
    // This is initialised by the first enabled mark, at the same moment start() first runs.
    static Clock::time_point previous = start();
    auto now = Clock::now();
    // The phase name is padded to 14 columns. An example is "timing: render           12.5 ms  (at
    // 340.2 ms)".
    dprintf(ownStandardError(), "timing: %-14.*s %8.1f ms  (at %8.1f ms)\n",
            static_cast<int>(phase.size()), phase.data(), millisecondsBetween(previous, now),
            millisecondsBetween(start(), now));
    previous = now;
}

void note(std::string_view text) {
    if (!enabled())
        return;
    dprintf(ownStandardError(), "timing: %.*s\n", static_cast<int>(text.size()), text.data());
}

} // namespace QuorlaTest::Timings
