// The quorla-seal command line: dispatch and the three commands.
#pragma once

#include "WidgetPackage.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace QuorlaSeal {

using Args = std::vector<std::string>;

// A wrong command line: the message (ending in a line feed) goes to standard
// error and the program exits with status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Runs the whole command line (without the program name) and returns the
// exit status: 0 done, 1 an operation failed, 2 a usage error.
int runCommandLine(const Args& args);

void runSeal(const Args& args);
void runUnseal(const Args& args);
void runPeek(const Args& args);

// A widget argument as a folder: a path when it holds "/" or starts with
// "~", else the widget of that id in the store.
std::filesystem::path resolveWidgetDir(const std::string& argument);

// Writes `text` to a descriptor in one go (the whole message or nothing else).
// A failed write to standard output throws std::filesystem::filesystem_error.
void writeAll(int fd, const std::string& text);

} // namespace QuorlaSeal
