// quorla-test: checks one widget the way the host would run it and prints a
// report that ends in "RESULT: PASS ✓" or "RESULT: FAIL ✗".
#include "DataCommand.h"
#include "Manifest.h"
#include "ManifestChecks.h"
#include "Paths.h"
#include "Render.h"

#include <glib.h>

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

fs::path widgetFolder(const std::string& target) {
    if (target.find('/') != std::string::npos)
        return QuorlaPaths::absolutePath(target);
    return QuorlaPaths::defaultWidgets() / target;
}

// The first "--screenshot" asks for a PNG: at the argument after it, unless
// that is missing or begins with "--", else preview.png in the widget folder.
std::optional<std::string> screenshotPath(const std::vector<std::string>& args,
                                          const fs::path& widgetDir) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--screenshot")
            continue;
        if (i + 1 < args.size() && !args[i + 1].starts_with("--"))
            return QuorlaPaths::expandTilde(args[i + 1]);
        return fs::absolute(widgetDir / "preview.png").string();
    }
    return std::nullopt;
}

std::optional<std::string> readWholeFile(const fs::path& path) {
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr))
        return std::nullopt;
    std::string bytes(contents, length);
    g_free(contents);
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    if (args.size() < 2) {
        std::fputs("usage: quorla-test <widget-id-or-path> [--screenshot [out.png]]\n", stderr);
        return 2;
    }
    // A private display, when one is needed, starts while the checks run.
    QuorlaTest::prepareDisplay();

    const std::string& target = args[1];
    const fs::path widgetDir = widgetFolder(target);
    const auto screenshot = screenshotPath(args, widgetDir);

    printLine("WIDGET: " + widgetDir.filename().string() + "  (" + widgetDir.string() + ")");

    const fs::path manifestURL = widgetDir / "widget.json";
    const auto bytes = readWholeFile(manifestURL);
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

    QuorlaTest::RenderRequest request;
    request.dir = widgetDir;
    request.dataJSON = data.dataJSON;
    request.commandOK = data.commandOK;
    request.dataDriven = data.dataDriven;
    request.width = manifest.frame.width;
    request.height = manifest.frame.height;
    request.screenshotPath = screenshot;
    QuorlaTest::runRender(request);
}
