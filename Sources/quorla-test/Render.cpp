// Placeholder until the render harness lands: reports a failed render.
#include "Render.h"

#include <cstdio>
#include <cstdlib>

namespace QuorlaTest {

void prepareDisplay() {}

void runRender(const RenderRequest&) {
    std::fputs("render:\n  not available ✗\nRESULT: FAIL ✗\n", stdout);
    std::fflush(stdout);
    std::exit(1);
}

} // namespace QuorlaTest
