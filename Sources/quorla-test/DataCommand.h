// The checker's data step: which command gives a widget its data, running
// it once in the widget folder, and judging what it printed.
#pragma once

#include "Manifest.h"
#include "ReportLine.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace QuorlaTest {

struct ResolvedCommand {
    std::vector<std::string> args; // arguments of /bin/zsh
    std::string label;             // "command.sh" or "inline", as the report names it
};

// The widget's data command: an entry "command.sh" in `dir` (run as a login
// shell script, by absolute path) wins over a non-empty inline `command` of
// the manifest; absent when there is neither.
std::optional<ResolvedCommand> resolveCommand(const std::filesystem::path& dir,
                                              const Manifest& manifest);

struct DataOutcome {
    std::optional<ResolvedCommand> resolved;
    bool dataDriven = false;       // a command exists, so the page must take its data
    bool commandOK = true;         // false when the command failed to start, printed no
                                   // JSON document, or ended with a non-zero status
    std::string dataJSON = "null"; // the data handed to the page
    // The report lines, in order. A line may itself hold line breaks (the
    // error excerpt); each is printed followed by one line feed.
    std::vector<ReportLine> lines;
};

// Runs the data step for the widget in `widgetDir`: the command through
// /bin/zsh in that folder, waiting for it to end, or, with no command, the
// folder's data.json. Never fails; a failed command shows in the outcome.
DataOutcome runDataStep(const std::filesystem::path& widgetDir, const Manifest& manifest);

// Data given on the command line (--data FILE) in place of the command's.
struct GivenData {
    std::string name;  // the file, as the command line names it
    std::string bytes; // a JSON document
};

// The data step when the data is given: the command is not run, and the
// report line says where the data came from instead.
DataOutcome useGivenData(const std::filesystem::path& widgetDir, const Manifest& manifest,
                         const GivenData& data);

} // namespace QuorlaTest
