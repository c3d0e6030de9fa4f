// Atomic writes: the whole new file or the old one, with the mode a new
// file gets, and nothing left beside it; and the bounded reader.
#include "AtomicWrite.h"
#include "Errors.h"
#include "ReadFile.h"
#include "RunProgram.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using QuorlaSystem::Cause;
using QuorlaSystem::readFile;
using QuorlaSystem::ReadRules;
using QuorlaSystem::writeFileAtomically;
using TestSupport::ScratchDir;

namespace {

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::error_code readError(const fs::path& file, const ReadRules& rules) {
    try {
        readFile(file, rules);
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.path1(), file);
        return error.code();
    }
    return {};
}

} // namespace

TEST(AtomicWrite, ReplacesWholeWithTheUmaskModeOrLeavesUntouched) {
    ScratchDir scratch;
    const fs::path out = scratch.path() / "out.bin";
    TestSupport::writeFile(out, "old");
    for (mode_t mask : {mode_t(022), mode_t(077), mode_t(0)}) {
        mode_t before = umask(mask);
        writeFileAtomically(out, std::string_view("new contents"));
        umask(before);
        struct stat info {};
        ASSERT_EQ(stat(out.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask) << std::oct << mask;
    }
    EXPECT_EQ(TestSupport::readFile(out), "new contents");
    // A target that cannot be renamed over (a folder) fails, naming it, and
    // leaves no side file.
    const fs::path folder = scratch.path() / "folder";
    fs::create_directories(folder / "inside");
    EXPECT_THROW(writeFileAtomically(folder, std::string_view("x")), fs::filesystem_error);
    EXPECT_EQ(namesIn(scratch.path()), (std::vector<std::string>{"folder", "out.bin"}));
}

TEST(AtomicWrite, AnyNameAFileCanHave) {
    ScratchDir scratch;
    const fs::path out = scratch.path() / std::string(255, 'n');
    writeFileAtomically(out, std::string_view("x"));
    EXPECT_EQ(TestSupport::readFile(out), "x");
}

TEST(ReadFile, OnlyRegularFilesWithinTheLimit) {
    ScratchDir scratch;
    const fs::path file = scratch.path() / "file";
    TestSupport::writeFile(file, "12345");
    const fs::path fifo = scratch.path() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path link = scratch.path() / "link";
    fs::create_symlink("file", link);

    EXPECT_EQ(readFile(file, {.limit = 5}), "12345");
    EXPECT_EQ(readFile(link, {.limit = 5}), "12345");
    EXPECT_EQ(readError(file, {.limit = 4}), Cause::tooLarge);
    EXPECT_EQ(readError(link, {.limit = 5, .followFinalLink = false}),
              std::error_code(ELOOP, std::generic_category()));
    // A FIFO without a writer neither hangs the reader nor is read.
    EXPECT_EQ(readError(fifo, {.limit = 5}), Cause::notRegularFile);
    EXPECT_EQ(readError(scratch.path(), {.limit = 5, .regularOnly = false}),
              std::error_code(EISDIR, std::generic_category()));
    EXPECT_EQ(readError("/dev/zero", {.limit = 1 << 20}), Cause::notRegularFile);
    // A device that never ends stops at the limit.
    EXPECT_EQ(readError("/dev/zero", {.limit = 1 << 20, .regularOnly = false}), Cause::tooLarge);
    EXPECT_EQ(readError(scratch.path() / "missing", {.limit = 5}),
              std::error_code(ENOENT, std::generic_category()));
}
