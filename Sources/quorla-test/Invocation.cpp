/*
 * Turns the argument list into an Invocation: the widget folder from the first argument, and a
 * screenshot path when one is asked for.
 */
#include "Invocation.h"

#include "Paths.h"

namespace fs = std::filesystem;

namespace QuorlaTest {

bool asksForHelp(const std::vector<std::string>& args) {
    return args.size() == 2 && (args[1] == "-h" || args[1] == "--help");
}

Invocation parseInvocation(const std::vector<std::string>& args) {
    Invocation invocation;
    // A target with a slash is a path; a bare name such as "clock" becomes defaultWidgets()/clock.
    const std::string& target = args.at(1);
    if (target.find('/') != std::string::npos)
        invocation.widgetDir = QuorlaPaths::absolutePath(target);
    else
        invocation.widgetDir = QuorlaPaths::defaultWidgets() / target;

    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--screenshot")
            continue;
        // "--screenshot out.png" takes that path; a following flag, or no next argument, gives the
        // widget's preview.png. The break makes only the first --screenshot count.
        if (i + 1 < args.size() && !args[i + 1].starts_with("--"))
            invocation.screenshotPath = QuorlaPaths::expandTilde(args[i + 1]);
        else
            invocation.screenshotPath = fs::absolute(invocation.widgetDir / "preview.png").string();
        break;
    }
    return invocation;
}

} // namespace QuorlaTest
