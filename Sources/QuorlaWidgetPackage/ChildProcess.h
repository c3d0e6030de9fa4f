// Running a program to its end with both output streams captured.
#pragma once

#include <string>
#include <vector>

typedef struct _GSubprocess GSubprocess;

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

// Starts argv[0] as runChild does, with the pipes that `flags`
// (GSubprocessFlags) ask for, for a caller that works them itself, waits
// for the child and drops the reference it gets.
GSubprocess* startChild(const std::vector<std::string>& argv, int flags);

bool isValidUTF8(const std::string& text);

} // namespace QuorlaWidgetPackage
