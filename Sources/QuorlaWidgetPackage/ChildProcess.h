// Running a program to its end with both output streams captured.
#pragma once

#include <string>
#include <vector>

namespace QuorlaWidgetPackage {

struct ChildResult {
    int status = 0; // the exit status, or the signal number that ended the child
    std::string standardOutput;
    std::string standardError;
};

// Starts argv[0] (a path) with the caller's environment, directory and
// standard input, drains both pipes while it runs and waits for its end.
// A launch failure throws std::system_error naming the program.
ChildResult runChild(const std::vector<std::string>& argv);

bool isValidUTF8(const std::string& text);

} // namespace QuorlaWidgetPackage
