// quorla-test: checks one widget the way the host would run it and prints a
// report that ends in "RESULT: PASS ✓" or "RESULT: FAIL ✗".
#include "DataCommand.h"
#include "Display.h"
#include "EngineNoise.h"
#include "HostAppearance.h"
#include "HostFonts.h"
#include "Invocation.h"
#include "Manifest.h"
#include "ManifestChecks.h"
#include "ManifestTypos.h"
#include "Render.h"
#include "ReportWriter.h"
#include "RunFolder.h"
#include "RuntimeFolder.h"
#include "WidgetFile.h"

#include "ProcessGroup.h"
#include "StopSignals.h"

#include <VisibleText.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using QuorlaText::visibleText;

namespace {

// A manifest is a few kilobytes; this is plenty.
constexpr std::uint64_t manifestLimit = 1u << 20;

// Ends what the run started.
void endRun() {
    QuorlaTest::Display::stop();
    QuorlaTest::RunFolder::remove();
}

// On every ordinary way out of main.
struct RunScope {
    ~RunScope() { endRun(); }
};

QuorlaTest::ReportWriter report;

// The display or the engine failed for good, deep inside them: the report
// ends here, and so does the process, without unwinding through them.
[[noreturn]] void endAfterFatalError(const QuorlaTest::RenderOutcome& outcome) {
    for (const auto& line : outcome.lines)
        report.line(line);
    const int status = report.finish(outcome.pass);
    endRun();
    std::_Exit(status);
}

// The report up to the render: its lines, and whether it ends early with a verdict.
struct Checked {
    std::optional<bool> verdict;
    QuorlaTest::RenderRequest request;
};

Checked checkBeforeRender(QuorlaTest::ReportWriter& report, const fs::path& widgetDir,
                          const QuorlaTest::Invocation& invocation) {
    Checked checked;
    auto fail = [&](const std::string& line) {
        report.line(line);
        checked.verdict = false;
        return checked;
    };
    const fs::path manifestURL = widgetDir / "widget.json";
    const auto read = QuorlaTest::readWidgetFile(widgetDir, "widget.json", manifestLimit);
    if (!read.bytes && read.missing)
        return fail("manifest: widget.json not found at " + visibleText(manifestURL.string()) +
                    " ✗");
    if (!read.bytes)
        return fail("manifest: widget.json not used at " + visibleText(manifestURL.string()) +
                    " — " + read.problem + " ✗");
    for (const auto& warning : QuorlaTest::unknownMemberWarnings(*read.bytes))
        report.line(warning);
    QuorlaTest::Manifest manifest;
    try {
        manifest = QuorlaTest::decodeManifest(*read.bytes);
    } catch (const QuorlaTest::ManifestError& error) {
        return fail(std::string("manifest: widget.json is invalid — ") + error.what() + " ✗");
    }

    const auto verdict = QuorlaTest::checkManifest(manifest);
    if (verdict.failure)
        return fail(*verdict.failure);
    for (const auto& line : verdict.lines)
        report.line(line);

    if (manifest.type == "terminal") {
        report.line("render: n/a (terminal widget)");
        checked.verdict = true;
        return checked;
    }

    const auto data = QuorlaTest::runDataStep(widgetDir, manifest);
    for (const auto& line : data.lines)
        report.line(line);

    // What the engine gets for this run only; the data command above ran
    // with the environment as it was.
    try {
        QuorlaTest::provideRuntimeFolder();
        QuorlaTest::provideHostFontConfiguration();
        QuorlaTest::provideHostAppearance();
    } catch (const fs::filesystem_error& error) {
        report.line("render:");
        return fail("  cannot create " + visibleText(error.path1().string()) + " — " +
                    error.code().message() + " ✗");
    }

    auto& request = checked.request;
    request.dir = widgetDir;
    request.dataJSON = data.dataJSON;
    request.commandOK = data.commandOK;
    request.dataDriven = data.dataDriven;
    request.width = manifest.frame.width;
    request.height = manifest.frame.height;
    request.screenshotPath = invocation.screenshotPath;
    return checked;
}

} // namespace

int main(int argc, char** argv) {
    QuorlaSystem::handleStopSignals();
    // What the data command leaves behind, even outside its process group,
    // becomes this process's to end.
    QuorlaSystem::ProcessGroup::becomeSubreaper();
    // A report that cannot be written is an error of its own, not a signal.
    signal(SIGPIPE, SIG_IGN);

    const std::vector<std::string> args(argv, argv + argc);
    if (args.size() < 2 || QuorlaTest::asksForHelp(args)) {
        const auto& usage = QuorlaTest::usageText;
        std::fwrite(usage.data(), 1, usage.size(), stderr);
        return args.size() < 2 ? 2 : 0;
    }
    QuorlaTest::keepEngineNoiseOffStandardError();
    RunScope scope;
    // A private display, when one is needed, starts while the checks run.
    QuorlaTest::Display::prepare();

    const auto invocation = QuorlaTest::parseInvocation(args);
    const fs::path& widgetDir = invocation.widgetDir;
    report.line("WIDGET: " + visibleText(widgetDir.filename().string()) + "  (" +
                visibleText(widgetDir.string()) + ")");

    Checked checked = checkBeforeRender(report, widgetDir, invocation);
    if (checked.verdict)
        return report.finish(*checked.verdict);
    const auto outcome = QuorlaTest::runRender(checked.request, endAfterFatalError);
    for (const auto& line : outcome.lines)
        report.line(line);
    return report.finish(outcome.pass);
}
