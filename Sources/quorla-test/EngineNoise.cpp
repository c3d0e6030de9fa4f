#include "EngineNoise.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace QuorlaTest {

namespace {

int own = STDERR_FILENO;
bool moved = false;

} // namespace

void keepEngineNoiseOffStandardError() {
    if (moved)
        return;
    moved = true;
    std::fflush(stderr);
    // The copy is not inherited: no child gets the real standard error.
    int copy = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) {
        if (copy >= 0)
            close(copy);
        return;
    }
    dup2(null, STDERR_FILENO);
    close(null);
    own = copy;
#if defined(__SANITIZE_ADDRESS__)
    // Sanitizer reports are the checker's own.
    if (copy >= 0)
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(copy)));
#endif
}

int ownStandardError() {
    return own;
}

} // namespace QuorlaTest
