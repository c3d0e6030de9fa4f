// Which request paths the widget scheme serves: files of the widget folder
// only, however the path tries to leave it.
#include "RunProgram.h"
#include "WidgetScheme.h"

#include <gtest/gtest.h>

#include <string>

namespace fs = std::filesystem;
using TestSupport::ScratchDir;
using TestSupport::writeFile;

namespace {

// A request path is served only when it names an existing file, not a folder, whose resolved
// location stays under root; %20 is decoded, but an encoded dot pair or slash is refused rather
// than read as part of the path.
TEST(WidgetScheme, ServesFilesInsideTheFolderOnly) {
    ScratchDir scratch;
    const fs::path root = scratch.path() / "widget";
    writeFile(root / "render.html", "<p>x</p>");
    writeFile(root / "js/app.js", "1");
    writeFile(root / "with space.css", "p{}");
    writeFile(scratch.path() / "secret.txt", "secret");
    writeFile(scratch.path() / "widget-other/x.txt", "x");
    // The three links test resolution: one leads out, one back in, and one into widget-other,
    // whose name begins with widget, so comparing the paths as strings by prefix would pass it.
    fs::create_symlink(scratch.path() / "secret.txt", root / "out-link.txt");
    fs::create_symlink(root / "js/app.js", root / "in-link.js");
    fs::create_symlink(scratch.path() / "widget-other/x.txt", root / "sibling-link.txt");
    fs::create_directories(root / "empty-dir");

    const struct {
        std::string path;
        std::optional<fs::path> served;
    } cases[] = {
        {"/render.html", root / "render.html"},
        {"/js/app.js", root / "js/app.js"},
        {"/./js//app.js", root / "js/app.js"},
        {"/with%20space.css", root / "with space.css"},
        {"/in-link.js", root / "js/app.js"},
        {"/../secret.txt", std::nullopt},
        {"/js/../../secret.txt", std::nullopt},
        {"/%2e%2e/secret.txt", std::nullopt},
        {"/..%2fsecret.txt", std::nullopt},
        {"/js%2fapp.js", std::nullopt},
        {"/../widget-other/x.txt", std::nullopt},
        {"/out-link.txt", std::nullopt},
        {"/sibling-link.txt", std::nullopt},
        {"/empty-dir", std::nullopt},
        {"/", std::nullopt},
        {"", std::nullopt},
        {"/missing.html", std::nullopt},
        {"/render.html%00.png", std::nullopt},
    };
    // A link inside the folder is served as its target's path, while the root itself, an empty
    // path, a missing file or an embedded %00 yields nullopt.
    for (const auto& c : cases)
        EXPECT_EQ(QuorlaTest::WidgetScheme::resolve(root, c.path), c.served) << c.path;
}

} // namespace
