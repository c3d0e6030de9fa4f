// The library's one removal: links are removed, never followed; locked and
// read-only folders go too; and nothing there is not an error.
#include "RemoveTree.h"
#include "RunProgram.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using QuorlaSystem::removeTree;
using TestSupport::writeFile;
namespace fs = std::filesystem;

namespace {

// The tree mixes folders that give no access at all (mode 0), read-only ones (0555 and 0500) and
// links pointing out of the tree. Removal has to regain access to each folder before emptying it,
// and must delete the links themselves while leaving outside/keep.txt alone.
TEST(RemoveTree, RemovesLockedFoldersAndLinksButNothingTheyPointAt) {
    TestSupport::ScratchDir scratch;
    fs::path tree = scratch.path() / "tree", outside = scratch.path() / "outside";
    writeFile(outside / "keep.txt", "keep");
    writeFile(tree / "locked" / "inner" / "f", "x");
    writeFile(tree / "ro" / "g", "y");
    fs::create_symlink(outside, tree / "ro" / "to-outside");
    fs::create_symlink(outside / "keep.txt", tree / "locked" / "to-file");
    chmod((tree / "locked" / "inner").c_str(), 0);
    chmod((tree / "locked").c_str(), 0);
    chmod((tree / "ro").c_str(), 0555);
    chmod(tree.c_str(), 0500);

    removeTree(tree);
    // symlink_status is used so that a leftover link would count as existing even if its target
    // were gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(TestSupport::readFile(outside / "keep.txt"), "keep");
    EXPECT_EQ(TestSupport::listNames(outside), std::vector<std::string>{"keep.txt"});
}

TEST(RemoveTree, TakesFilesLinksAndNothing) {
    TestSupport::ScratchDir scratch;
    writeFile(scratch.path() / "file", "x");
    // The link points at its own parent, so following it would recurse forever; it must be removed
    // as a link. The missing path below must not throw.
    fs::create_directory_symlink(scratch.path(), scratch.path() / "link-to-self");
    removeTree(scratch.path() / "file");
    removeTree(scratch.path() / "link-to-self");
    removeTree(scratch.path() / "never-there");
    EXPECT_EQ(TestSupport::listNames(scratch.path()), std::vector<std::string>{});
}

} // namespace
