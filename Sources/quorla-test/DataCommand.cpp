#include "DataCommand.h"
#include "CommandOutput.h"
#include "JSONProblem.h"
#include "WidgetFile.h"

#include "ChildProcess.h"
#include "ProcessGroup.h"

#include <Unicode.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

namespace fs = std::filesystem;

namespace QuorlaTest {

namespace {

// What is kept of a command's output: far more than any widget's data.
constexpr std::uint64_t outputLimit = 64u << 20;
constexpr std::size_t errorKept = 1u << 20;
constexpr std::uint64_t dataFileLimit = 64u << 20;
// How long output held open by what the command left behind is waited
// for once the command itself has ended, and how long what it left gets
// to end when told to.
constexpr std::chrono::milliseconds readAfterEnd{1000};
constexpr std::chrono::milliseconds endingGrace{1000};

// Runs /bin/zsh with `args` in `dir`, with the caller's environment, and
// collects both output streams. The shell leads a process group of its own,
// ended when the command is done (and on a stop signal); what left the group
// is found among the processes this checker adopts and ended too, so that
// nothing the command started outlives the data step. Outside the
// terminal's foreground group a read from the terminal would stop the
// command for good, so a terminal on stdin is replaced by /dev/null.
QuorlaSystem::ChildResult runShell(const fs::path& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/bin/zsh"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto finished = QuorlaSystem::runChild(argv, {.directory = dir,
                                                  .inheritInput = !isatty(STDIN_FILENO),
                                                  .ownProcessGroup = true,
                                                  .readAfterEnd = readAfterEnd,
                                                  .outputLimit = outputLimit,
                                                  .errorLimit = errorKept});
    QuorlaSystem::ProcessGroup::endAdoptedChildren(endingGrace);
    return finished;
}

void useExistingData(const fs::path& widgetDir, DataOutcome& outcome) {
    auto read = readWidgetFile(widgetDir, "data.json", dataFileLimit);
    if (!read.bytes && !read.missing) {
        outcome.lines.push_back(infoLine("command: none (data.json not used: " + read.problem +
                                         " — rendering with null)"));
        return;
    }
    if (!read.bytes || !QuorlaText::isUTF8(*read.bytes)) {
        outcome.lines.push_back(infoLine("command: none (no data.json — rendering with null)"));
        return;
    }
    outcome.lines.push_back(infoLine("command: none (using existing data.json, " +
                                     std::to_string(read.bytes->size()) + " bytes)"));
    // Not counted: the page may take data that is no JSON document.
    if (auto problem = findJSONProblem(*read.bytes))
        for (auto& line : problemLines("  warning: data.json is not valid JSON data — ", *problem))
            outcome.lines.push_back(warningLine(std::move(line)));
    outcome.dataJSON = std::move(*read.bytes);
}

} // namespace

std::optional<ResolvedCommand> resolveCommand(const fs::path& dir, const Manifest& manifest) {
    std::error_code ec;
    fs::path script = dir / "command.sh";
    if (fs::exists(script, ec))
        return ResolvedCommand{{"-l", fs::absolute(script, ec).string()}, "command.sh"};
    if (manifest.command && !manifest.command->empty())
        return ResolvedCommand{{"-lc", *manifest.command}, "inline"};
    return std::nullopt;
}

DataOutcome runDataStep(const fs::path& widgetDir, const Manifest& manifest) {
    DataOutcome outcome;
    outcome.resolved = resolveCommand(widgetDir, manifest);
    outcome.dataDriven = outcome.resolved.has_value();
    if (!outcome.resolved) {
        useExistingData(widgetDir, outcome);
        return outcome;
    }

    const std::string head = "command (" + outcome.resolved->label + "): ";
    QuorlaSystem::ChildResult finished;
    try {
        finished = runShell(widgetDir, outcome.resolved->args);
    } catch (const QuorlaSystem::LaunchError& error) {
        outcome.commandOK = false;
        outcome.lines.push_back(
            failLine(head + "failed to launch — " + error.description() + " ✗"));
        return outcome;
    }
    if (finished.outputCut) {
        outcome.commandOK = false;
        outcome.lines.push_back(
            failLine(head + "stopped: stdout went beyond " + sizeText(outputLimit) + " ✗"));
        return outcome;
    }
    // A command ended by a signal shows the signal's number as its status.
    const int status = finished.status.value;
    const bool valid = isJSONDocument(finished.standardOutput);
    outcome.commandOK = valid && status == 0;
    outcome.lines.push_back({outcome.commandOK ? Mark::pass : Mark::fail,
                             head + "exit " + std::to_string(status) + (status == 0 ? " ✓" : " ✗") +
                                 ", stdout " + std::to_string(finished.standardOutput.size()) +
                                 " bytes, JSON " + (valid ? "valid ✓" : "INVALID ✗")});
    if (!valid) {
        if (auto problem = findJSONProblem(finished.standardOutput))
            for (auto& line : problemLines("  JSON error: ", *problem))
                outcome.lines.push_back(failLine(std::move(line)));
        if (auto excerpt = errorExcerpt(finished.standardError))
            outcome.lines.push_back({Mark::fail, "  stderr: " + *excerpt, true});
    } else if (QuorlaText::isUTF8(finished.standardOutput) &&
               finished.standardOutput.find('\0') == std::string::npos) {
        // JSON in UTF-8 holds no zero byte; one means UTF-16 or UTF-32,
        // which the page cannot take as it stands.
        outcome.dataJSON = std::move(finished.standardOutput);
    }
    return outcome;
}

DataOutcome useGivenData(const fs::path& widgetDir, const Manifest& manifest,
                         const GivenData& data) {
    DataOutcome outcome;
    outcome.resolved = resolveCommand(widgetDir, manifest);
    outcome.dataDriven = outcome.resolved.has_value();
    const std::string source =
        "data from " + data.name + ", " + std::to_string(data.bytes.size()) + " bytes";
    outcome.lines.push_back(infoLine(outcome.resolved ? "command (" + outcome.resolved->label +
                                                            "): not run (" + source + ")"
                                                      : "command: none (" + source + ")"));
    outcome.dataJSON = data.bytes;
    return outcome;
}

} // namespace QuorlaTest
