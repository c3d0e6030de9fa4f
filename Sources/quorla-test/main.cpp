// quorla-test: checks widgets the way the host would run them and prints a
// report for each that ends in "RESULT: PASS ✓" or "RESULT: FAIL ✗".
#include "DataCommand.h"
#include "DeviceScale.h"
#include "Display.h"
#include "EngineNoise.h"
#include "HostAppearance.h"
#include "HostFonts.h"
#include "JSONProblem.h"
#include "MachineReports.h"
#include "Manifest.h"
#include "ManifestChecks.h"
#include "ManifestTypos.h"
#include "Options.h"
#include "Paths.h"
#include "Render.h"
#include "RunFolder.h"
#include "RunReport.h"
#include "RuntimeFolder.h"
#include "WidgetFile.h"

#include "AtomicWrite.h"
#include "ProcessGroup.h"
#include "ReadFile.h"
#include "StopSignals.h"

#include <VisibleText.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace QuorlaTest;

namespace {

// A manifest is a few kilobytes; this is plenty.
constexpr std::uint64_t manifestLimit = 1u << 20;
// Data given on the command line: as much as a data command may print.
constexpr std::uint64_t givenDataLimit = 64u << 20;

// Ends what the run started.
void endRun() {
    Display::stop();
    RunFolder::remove();
}

// On every ordinary way out of main.
struct RunScope {
    ~RunScope() { endRun(); }
};

// The run, for its one way out that does not return.
RunReport* runReport = nullptr;
const Options* runOptions = nullptr;
std::chrono::steady_clock::time_point runStarted;

int writeStandardError(const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), stderr) == text.size() ? 0 : 1;
}

// Ends the reports: the text report's last line or the JSON document, and
// the JUnit file when one is wanted. Returns the exit status.
int endReports(RunReport& report, const Options& options) {
    if (options.json)
        report.write(jsonReport(report.widgets()));
    int status = report.end();
    if (options.junitPath) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - runStarted).count();
        try {
            QuorlaSystem::writeFileAtomically(QuorlaPaths::expandTilde(*options.junitPath),
                                              junitReport(report.widgets(), seconds));
        } catch (const fs::filesystem_error& error) {
            const int out = ownStandardError();
            if (out >= 0)
                dprintf(out, "quorla-test: cannot write %s: %s\n",
                        QuorlaText::visibleText(*options.junitPath).c_str(),
                        error.code().message().c_str());
            status = 1;
        }
    }
    return status;
}

// The display or the engine failed for good, deep inside them: every
// report still open ends here, and so does the process, without unwinding
// through them.
[[noreturn]] void endAfterFatalError(const std::string& message) {
    auto& report = *runReport;
    for (std::size_t i = 0; i < report.widgets().size(); ++i) {
        if (report.at(i).ended)
            continue;
        report.add(i, infoLine("render:"));
        report.add(i, failLine("  web engine failed — " + message + " ✗"));
        report.finish(i, false);
    }
    const int status = endReports(report, *runOptions);
    endRun();
    std::_Exit(status);
}

// The report up to the render: its lines, and whether it ends early with a verdict.
struct Checked {
    std::optional<bool> verdict;
    RenderRequest request;
};

Checked checkBeforeRender(RunReport& report, std::size_t widget,
                          const std::optional<GivenData>& given) {
    const fs::path& widgetDir = report.at(widget).dir;
    Checked checked;
    auto line = [&](ReportLine text) { report.add(widget, std::move(text)); };
    auto fail = [&](const std::string& text) {
        line(failLine(text));
        checked.verdict = false;
        return checked;
    };
    const fs::path manifestURL = widgetDir / "widget.json";
    const auto read = readWidgetFile(widgetDir, "widget.json", manifestLimit);
    if (!read.bytes && read.missing)
        return fail("manifest: widget.json not found at " + manifestURL.string() + " ✗");
    if (!read.bytes)
        return fail("manifest: widget.json not used at " + manifestURL.string() + " — " +
                    read.problem + " ✗");
    for (const auto& warning : unknownMemberWarnings(*read.bytes))
        line(warningLine(warning));
    Manifest manifest;
    try {
        manifest = decodeManifest(*read.bytes);
    } catch (const ManifestError& error) {
        return fail(std::string("manifest: widget.json is invalid — ") + error.what() + " ✗");
    }

    const auto verdict = checkManifest(manifest);
    if (verdict.failure)
        return fail(*verdict.failure);
    for (const auto& text : verdict.lines)
        line(passLine(text));

    if (manifest.type == "terminal") {
        line(infoLine("render: n/a (terminal widget)"));
        checked.verdict = true;
        return checked;
    }

    auto data =
        given ? useGivenData(widgetDir, manifest, *given) : runDataStep(widgetDir, manifest);
    for (auto& text : data.lines)
        line(std::move(text));

    auto& request = checked.request;
    request.dir = widgetDir;
    request.dataJSON = std::move(data.dataJSON);
    request.commandOK = data.commandOK;
    request.dataDriven = data.dataDriven;
    request.width = manifest.frame.width;
    request.height = manifest.frame.height;
    return checked;
}

// Where each widget's picture goes, when pictures are wanted: for one
// widget the path given; for several, <id>.png in the folder given, a
// second widget of the same id getting <id>-2.png; without a path, each
// widget folder's preview.png.
std::vector<std::optional<std::string>> screenshotPaths(const Options& options) {
    std::vector<std::optional<std::string>> paths(options.widgets.size());
    if (!options.screenshot)
        return paths;
    std::set<std::string> taken;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const fs::path& dir = options.widgets[i];
        if (!options.screenshotPath) {
            paths[i] = fs::absolute(dir / "preview.png").string();
        } else if (options.widgets.size() == 1) {
            paths[i] = QuorlaPaths::expandTilde(*options.screenshotPath);
        } else {
            const std::string id = widgetId(dir);
            std::string name = id + ".png";
            for (int n = 2; taken.contains(name); ++n)
                name = id + "-" + std::to_string(n) + ".png";
            taken.insert(name);
            paths[i] =
                (fs::path(QuorlaPaths::expandTilde(*options.screenshotPath)) / name).string();
        }
    }
    return paths;
}

// Reads --data FILE; a message on standard error when it cannot be used.
std::optional<GivenData> readGivenData(const std::string& name, bool& usable) {
    usable = true;
    std::string bytes;
    try {
        bytes = QuorlaSystem::readFile(QuorlaPaths::expandTilde(name),
                                       {.limit = givenDataLimit, .regularOnly = false});
    } catch (const fs::filesystem_error& error) {
        usable = false;
        writeStandardError("quorla-test: cannot read " + QuorlaText::visibleText(name) + ": " +
                           error.code().message() + "\n");
        return std::nullopt;
    }
    if (auto problem = findJSONProblem(bytes)) {
        usable = false;
        std::string text = "quorla-test: " + QuorlaText::visibleText(name) +
                           " is not a JSON document — " +
                           (problem->where.empty() ? "" : problem->where + ": ") + problem->reason;
        writeStandardError(QuorlaText::visibleText(text) + "\n");
        return std::nullopt;
    }
    return GivenData{name, std::move(bytes)};
}

int writeStandardOutput(std::string_view text) {
    const bool written =
        std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
    return written ? 0 : 1;
}

// Much of a render is waiting (for the page's process, for its requests
// to settle), so two pages a core keep the machine busy.
int defaultJobs() {
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(2 * cores, 2u, 8u));
}

} // namespace

int main(int argc, char** argv) {
    runStarted = std::chrono::steady_clock::now();
    QuorlaSystem::handleStopSignals();
    // What a data command leaves behind, even outside its process group,
    // becomes this process's to end, while the data commands run.
    QuorlaSystem::ProcessGroup::becomeSubreaper();
    // A report that cannot be written is an error of its own, not a signal.
    signal(SIGPIPE, SIG_IGN);

    const Parsed parsed = parseOptions(std::vector<std::string>(argv, argv + argc));
    switch (parsed.action) {
    case Parsed::Action::usageError:
        if (parsed.error.empty())
            writeStandardError(std::string(usageText));
        else
            writeStandardError("quorla-test: " + QuorlaText::visibleText(parsed.error) + "\n" +
                               std::string(usageText) +
                               "Try 'quorla-test --help' for more information.\n");
        return 2;
    case Parsed::Action::help:
        return writeStandardOutput(helpText);
    case Parsed::Action::version:
        return writeStandardOutput(versionText());
    case Parsed::Action::check:
        break;
    }
    const Options& options = parsed.options;
    std::optional<GivenData> given;
    if (options.dataPath) {
        bool usable = true;
        given = readGivenData(*options.dataPath, usable);
        if (!usable)
            return 2;
    }

    keepEngineNoiseOffStandardError();
    RunScope scope;
    // A private display, when one is needed, starts while the checks run.
    Display::prepare(options.scaleGiven);

    RunReport report(options.widgets, !options.json);
    runReport = &report;
    runOptions = &options;
    const auto shots = screenshotPaths(options);
    if (options.screenshot && options.screenshotPath && options.widgets.size() > 1) {
        std::error_code ignored; // a folder that cannot be made shows in each widget's line
        fs::create_directories(QuorlaPaths::expandTilde(*options.screenshotPath), ignored);
    }

    // Every data command runs before the engine starts, with the
    // environment as it was: what follows changes it for the engine.
    std::vector<RenderRequest> requests;
    std::vector<std::size_t> owners;
    for (std::size_t i = 0; i < options.widgets.size(); ++i) {
        report.start(i);
        Checked checked = checkBeforeRender(report, i, given);
        if (checked.verdict) {
            report.finish(i, *checked.verdict);
            continue;
        }
        report.pause(i);
        checked.request.screenshotPath = shots[i];
        if (options.size) {
            checked.request.width = options.size->first;
            checked.request.height = options.size->second;
        }
        requests.push_back(std::move(checked.request));
        owners.push_back(i);
    }

    // Every data command has run and what it left has been ended. The
    // engine's sandboxes leave orphans of their own, which this process
    // does not watch and would keep as zombies, one a page: init takes them.
    QuorlaSystem::ProcessGroup::stopBeingSubreaper();

    if (!requests.empty()) {
        try {
            provideRuntimeFolder();
            provideHostFontConfiguration();
            provideHostAppearance(options.colorScheme);
            provideDeviceScale(options.scale);
        } catch (const fs::filesystem_error& error) {
            for (std::size_t i : owners) {
                report.add(i, infoLine("render:"));
                report.add(i, failLine("  cannot create " + error.path1().string() + " — " +
                                       error.code().message() + " ✗"));
                report.finish(i, false);
            }
            requests.clear();
        }
    }
    const RenderSettings settings{options.jobs > 0 ? options.jobs : defaultJobs(), options.scale,
                                  options.scaleGiven, options.colorScheme, options.verbose};
    runRenders(
        requests, settings,
        [&](std::size_t k, RenderOutcome outcome) {
            const std::size_t i = owners[k];
            report.at(i).errors = std::move(outcome.errors);
            // The report line names the picture as it was asked for; a
            // machine reading the JSON gets where it is.
            if (outcome.screenshot)
                report.at(i).screenshot = fs::absolute(*outcome.screenshot).string();
            for (auto& line : outcome.lines)
                report.add(i, std::move(line));
            report.finish(i, outcome.pass, outcome.seconds);
        },
        endAfterFatalError);
    return endReports(report, options);
}
