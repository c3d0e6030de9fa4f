// The render step of a check: the off-screen page load, the probe, the
// optional screenshot, the render section of the report and the verdict.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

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

// Makes sure a display will be there for the render: when the session has
// none (neither DISPLAY nor WAYLAND_DISPLAY), starts a private one in the
// background. Call once, as early as possible; whatever it starts is stopped
// on every way out of the process.
void prepareDisplay();

// Runs the render harness: prints "render:", its lines, the optional
// screenshot line and the RESULT line, then ends the process with 0 or 1.
[[noreturn]] void runRender(const RenderRequest& request);

} // namespace QuorlaTest
