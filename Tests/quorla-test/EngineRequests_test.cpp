// End-to-end runs of pages that ask the engine for user interface: nothing
// is shown, every request is answered at once, and the run goes on to its
// normal verdict instead of waiting for a window nobody sees until the
// render's time-out.
#include "RenderRun.h"

#include <gtest/gtest.h>

#include <string>

using namespace RenderTests;

namespace {

TEST_F(RenderRun, RequestsForUserInterfaceAreAnsweredWithoutShowingAnything) {
    Page page;
    page.html = "<body><p>x</p><script>"
                "print();"
                "alert('hello');"
                "var results = ['confirm=' + confirm('sure?'), 'prompt=' + prompt('name?'),"
                " 'open=' + window.open('render.html')];"
                "console.error(results.join(' '));"
                "</script></body>";
    RunResult result = checkWidget("asker", page);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, head("asker", noData) +
                              "render:\n"
                              "  __setQuorlaData: not defined (ok — self-contained widget)\n"
                              "  DOM populated: yes ✓ (2 elements, 1 chars)\n"
                              "  JS errors: 1 ✗\n"
                              "    - console.error: confirm=false prompt=null open=null\n"
                              "RESULT: FAIL ✗\n");
    EXPECT_EQ(result.err, "");
}

} // namespace
