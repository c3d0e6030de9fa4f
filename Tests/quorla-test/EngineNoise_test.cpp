// End-to-end runs that make the engine talk: its processes' messages never
// reach the checker's standard error, which keeps the checker's own.
#include "CheckerAsNormalUser.h"
#include "RenderRun.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>

using namespace RenderTests;

namespace {

const std::string passTail = "render:\n"
                             "  __setQuorlaData: not defined (ok — self-contained widget)\n"
                             "  DOM populated: yes ✓ (1 elements, 1 chars)\n"
                             "  JS errors: none ✓\n"
                             "RESULT: PASS ✓\n";

// The script engine prints its options from every process it runs in.
TEST_F(RenderRun, EngineMessagesStayOffStandardError) {
    widget("talker", {"<p>x</p>"});
    RunResult result = check({"./talker"}, {{"JSC_dumpOptions", "1"}});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, head("talker", noData) + passTail);
    EXPECT_EQ(result.err, "");

    // The checker's own messages still go there.
    RunResult timed = check({"./talker"}, {{"JSC_dumpOptions", "1"}, {"QUORLA_TEST_TIMINGS", "1"}});
    EXPECT_EQ(timed.status, 0);
    EXPECT_EQ(timed.out, result.out);
    std::istringstream lines(timed.err);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(line.starts_with("timing: ")) << line;
        ++count;
    }
    EXPECT_GE(count, 5) << timed.err;
}

// A user whose session bus address points at a bus that is gone: the page
// needs no bus, so the engine is not handed one (its D-Bus proxy would fail
// to start, complain and end the run).
TEST_F(RenderRun, StaleSessionBusAddressIsNotHandedToTheEngine) {
    widget("bus", {"<p>x</p>"});
    RunResult result = runCheckerAsNormalUser(
        home(), tmp(), cwd(), {"./bus"},
        {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (cwd() / "no-bus").string()}});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, head("bus", noData) + passTail);
    EXPECT_EQ(result.err, "");
    expectNothingLeft();
}

} // namespace
