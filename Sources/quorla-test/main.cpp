// quorla-test: checks one widget the way the host would run it and prints a
// report that ends in "RESULT: PASS ✓" or "RESULT: FAIL ✗".
#include "DataCommand.h"
#include "EngineNoise.h"
#include "HostFonts.h"
#include "Invocation.h"
#include "Manifest.h"
#include "ManifestChecks.h"
#include "ReadFile.h"
#include "Render.h"
#include "RuntimeFolder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The report is read live and the process may end through exit(), so each
// line goes out at once.
void printLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

[[noreturn]] void fail(const std::string& message) {
    printLine(message);
    printLine("RESULT: FAIL ✗");
    std::exit(1);
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    if (args.size() < 2 || QuorlaTest::asksForHelp(args)) {
        const auto& usage = QuorlaTest::usageText;
        std::fwrite(usage.data(), 1, usage.size(), stderr);
        return args.size() < 2 ? 2 : 0;
    }
    QuorlaTest::keepEngineNoiseOffStandardError();
    // A private display, when one is needed, starts while the checks run.
    QuorlaTest::prepareDisplay();

    const auto invocation = QuorlaTest::parseInvocation(args);
    const fs::path& widgetDir = invocation.widgetDir;

    printLine("WIDGET: " + widgetDir.filename().string() + "  (" + widgetDir.string() + ")");

    const fs::path manifestURL = widgetDir / "widget.json";
    const auto bytes = QuorlaTest::readWholeFile(manifestURL);
    if (!bytes)
        fail("manifest: widget.json not found at " + manifestURL.string() + " ✗");
    QuorlaTest::Manifest manifest;
    try {
        manifest = QuorlaTest::decodeManifest(*bytes);
    } catch (const QuorlaTest::ManifestError& error) {
        fail(std::string("manifest: widget.json is invalid — ") + error.what() + " ✗");
    }

    const auto verdict = QuorlaTest::checkManifest(manifest);
    if (verdict.failure)
        fail(*verdict.failure);
    for (const auto& line : verdict.lines)
        printLine(line);

    if (manifest.type == "terminal") {
        printLine("render: n/a (terminal widget)");
        printLine("RESULT: PASS ✓");
        std::exit(0);
    }

    const auto data = QuorlaTest::runDataStep(widgetDir, manifest);
    for (const auto& line : data.lines)
        printLine(line);

    // What the engine gets for this run only; the data command above ran
    // with the environment as it was.
    try {
        QuorlaTest::provideRuntimeFolder();
        QuorlaTest::provideHostFontConfiguration();
    } catch (const fs::filesystem_error& error) {
        printLine("render:");
        fail("  cannot create " + error.path1().string() + " — " + error.code().message() + " ✗");
    }

    QuorlaTest::RenderRequest request;
    request.dir = widgetDir;
    request.dataJSON = data.dataJSON;
    request.commandOK = data.commandOK;
    request.dataDriven = data.dataDriven;
    request.width = manifest.frame.width;
    request.height = manifest.frame.height;
    request.screenshotPath = invocation.screenshotPath;
    QuorlaTest::runRender(request);
}
