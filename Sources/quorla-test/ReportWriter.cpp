/*
 * Writes the report line by line to standard output and keeps the first write error, which
 * finish() turns into exit status 1 and a message on standard error.
 */
#include "ReportWriter.h"

#include "EngineNoise.h"

#include "StopSignals.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace QuorlaTest {

void ReportWriter::line(std::string_view text) {
    // Nothing more goes out once a stop signal is being handled.
    QuorlaSystem::holdIfStopping();
    // Cleared first, so a failed write that leaves errno unset is recorded as EIO instead.
    errno = 0;
    bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
                   std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
    if (!written && firstError_ == 0)
        firstError_ = errno != 0 ? errno : EIO;
}

int ReportWriter::finish(bool pass) {
    line(pass ? "RESULT: PASS ✓" : "RESULT: FAIL ✗");
    if (firstError_ == 0)
        return pass ? 0 : 1;
    const int error = ownStandardError();
    if (error >= 0)
        dprintf(error, "quorla-test: cannot write the report to standard output: %s\n",
                std::strerror(firstError_));
    return 1;
}

} // namespace QuorlaTest
