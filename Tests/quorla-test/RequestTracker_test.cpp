/*
 * Builds a scratch widget folder holding a file, an empty folder and symlinks that lead both out
 * of it and within it, then checks the reason whyNotServed gives for each request path.
 */
#include "RequestTracker.h"

#include "CheckerScratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using QuorlaTest::whyNotServed;

TEST(RequestTracker, SaysWhyTheFolderHasNoFileForARequest) {
    const fs::path scratch = fs::path(testing::TempDir()) / ("served-" + std::to_string(getpid()));
    // Clears anything an earlier run with the same pid left behind, so the symlinks below can be
    // created.
    fs::remove_all(scratch);
    const fs::path root = scratch / "widget";
    TestSupport::writeFile(root / "css/site.css", "p {}");
    TestSupport::writeFile(scratch / "secret.txt", "secret");
    fs::create_directories(root / "img");
    fs::create_symlink(scratch / "secret.txt", root / "link.txt");
    // Links the scratch folder itself, so even /up/nothing.txt, whose target does not exist,
    // counts as leading outside.
    fs::create_symlink(scratch, root / "up");
    // Relative link that stays inside the folder, so /styles/gone.css reads as not found.
    fs::create_symlink("css", root / "styles");
    const struct {
        std::string path, why;
    } cases[] = {
        {"/lib/missing.js", "not found in the widget folder"},
        {"/css/gone.css", "not found in the widget folder"},
        {"/styles/gone.css", "not found in the widget folder"},
        {"/link.txt", "leads outside the widget folder"},
        {"/up/secret.txt", "leads outside the widget folder"},
        {"/up/nothing.txt", "leads outside the widget folder"},
        {"/img", "not a regular file"},
        {"/img%2Fsun.png", "not a path of the widget folder"},
        {"/../secret.txt", "not a path of the widget folder"},
        {"/", "not a path of the widget folder"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(whyNotServed(root, c.path), c.why) << c.path;
    fs::remove_all(scratch);
}
