// What the command line of quorla-test asks for: which widget folder to
// check and where, if anywhere, to write a screenshot.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace QuorlaTest {

struct Invocation {
    std::filesystem::path widgetDir;
    std::optional<std::string> screenshotPath; // absent when no screenshot is wanted
};

// Printed on standard error with no widget argument (exit status 2) and for
// a help word (exit status 0).
inline constexpr std::string_view usageText =
    "usage: quorla-test <widget-id-or-path> [--screenshot [out.png]]\n";

// True when `args` (the full argument vector) is the program and one help
// word, "-h" or "--help", alone. With other arguments beside it a help word
// is taken as usual: as the widget when it comes first, ignored after.
bool asksForHelp(const std::vector<std::string>& args);

// `args` is the full argument vector, the program's path first and the
// widget second (the caller has made sure it is there). A widget argument
// holding a "/" is a path (tilde expanded, relative to the current
// directory); any other is an id in the widget store. The first
// "--screenshot" asks for a PNG at the argument after it, unless that is
// missing or begins with "--": then at preview.png in the widget folder.
Invocation parseInvocation(const std::vector<std::string>& args);

} // namespace QuorlaTest
