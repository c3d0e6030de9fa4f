// Phase times of a check, for finding where a run spends its time. Printed
// to standard error only when QUORLA_TEST_TIMINGS=1 is set; silent otherwise.
#pragma once

#include <string_view>

namespace QuorlaTest::Timings {

// Marks the end of a phase: prints its name, the milliseconds since the
// previous mark and since the first one.
void mark(std::string_view phase);

// Prints a free-form note (for example a decision taken at run time).
void note(std::string_view text);

} // namespace QuorlaTest::Timings
