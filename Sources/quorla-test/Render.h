// The render step of a check: the off-screen page loads, the probes, the
// optional screenshots, the render section of each report and its verdict.
#pragma once

#include "Options.h"
#include "ReportLine.h"

#include <cstddef>
#include <filesystem>
#include <functional>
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

// What every render of a run shares.
struct RenderSettings {
    int jobs = 1;  // renders at once
    int scale = 1; // device pixels per CSS pixel
    // The scale was asked for: a display that cannot draw at it fails the
    // render. Otherwise the picture is the frame's size whatever the
    // display's scale.
    bool scaleGiven = false;
    ColorScheme colorScheme = ColorScheme::light;
    bool verbose = false; // the page's console lines are listed
};

// The render section of the report and the verdict.
struct RenderOutcome {
    std::vector<ReportLine> lines;         // "render:", its lines, the screenshot line if any
    bool pass = false;                     // the render passed and the command was fine
    std::vector<std::string> errors;       // the page's script errors, as it sent them
    std::optional<std::string> screenshot; // the picture written, if one was
    double seconds = 0;                    // from the start of the render to its outcome
};

// Opens the display (Display.h), renders the pages in the GTK main loop,
// at most `settings.jobs` at once, each in a view of its own that shares
// the engine's processes and nothing a page can store, and hands each
// outcome to `finished` (with the request's index) as soon as it is known,
// in whatever order they come. Returns once every request has its outcome.
//
// A fatal error of the display or the engine cannot return into them: the
// run then ends in `endAfterFatalError`, with the engine's message, which
// must not return.
void runRenders(const std::vector<RenderRequest>& requests, const RenderSettings& settings,
                const std::function<void(std::size_t, RenderOutcome)>& finished,
                [[noreturn]] void (*endAfterFatalError)(const std::string& message));

} // namespace QuorlaTest
