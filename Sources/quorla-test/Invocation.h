// What the command line of quorla-test asks for: which widget folder to
// check and where, if anywhere, to write a screenshot.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace QuorlaTest {

struct Invocation {
    std::filesystem::path widgetDir;
    std::optional<std::string> screenshotPath; // absent when no screenshot is wanted
};

// `args` is the full argument vector, the program's path first and the
// widget second (the caller has made sure it is there). A widget argument
// holding a "/" is a path (tilde expanded, relative to the current
// directory); any other is an id in the widget store. The first
// "--screenshot" asks for a PNG at the argument after it, unless that is
// missing or begins with "--": then at preview.png in the widget folder.
Invocation parseInvocation(const std::vector<std::string>& args);

} // namespace QuorlaTest
