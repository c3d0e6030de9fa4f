// The render step of a check: the off-screen page load, the probe, the
// optional screenshot, the render section of the report and the verdict.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace QuorlaTest {

struct RenderRequest {
    std::filesystem::path dir; // the widget folder; the page is render.html in it
    std::string dataJSON;      // script expression handed to __setQuorlaData
    bool commandOK = true;     // false forces the verdict to FAIL
    bool dataDriven = false;   // the page must define __setQuorlaData
    double width = 0;          // frame size, not truncated
    double height = 0;
    std::optional<std::string> screenshotPath; // absent when no screenshot is wanted
};

// The render section of the report and the verdict.
struct RenderOutcome {
    std::vector<std::string> lines; // "render:", its lines, the screenshot line if any
    bool pass = false;              // the render passed and the command was fine
};

// Opens the display (Display.h), runs the render harness in the GTK main
// loop until it has its outcome, then ends the page's engine and returns.
//
// A fatal error of the display or the engine cannot return into them: the
// run then ends in `endAfterFatalError`, with the outcome that says so.
RenderOutcome runRender(const RenderRequest& request,
                        [[noreturn]] void (*endAfterFatalError)(const RenderOutcome&));

} // namespace QuorlaTest
