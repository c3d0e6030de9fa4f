// What an unseal leaves behind with share files built by hand: the same safe
// modes for root and normal users, nothing left in TMPDIR whatever the tree,
// holes kept across file systems, and ids as long as a folder name allows.
#include "AtomicWrite.h"
#include "GzipTar.h"
#include "NormalUser.h"
#include "PackageFixture.h"
#include "RemoveTree.h"
#include "TarBuilder.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

using namespace QuorlaWidgetPackage;
using QuorlaSystem::removeTree;
using TestSupport::handToNormalUser;
using TestSupport::listNames;
using TestSupport::writeFile;

namespace {

const std::string manifest = R"({"type":"web"})";

class UnsealSafety : public PackageTest {
  protected:
    void SetUp() override {
        PackageTest::SetUp();
        oldMask = umask(022);
    }
    void TearDown() override {
        umask(oldMask);
        // Trees deeper than the standard library's removal can take.
        removeTree(scratch.path() / "store");
        PackageTest::TearDown();
    }
    std::filesystem::path store() { return scratch.path() / "store"; }

    // Runs quorla-seal as a normal user with this scratch world's HOME and TMPDIR.
    TestSupport::RunResult sealAsNormalUser(const std::vector<std::string>& args,
                                            unsigned maxFiles = 0) {
        std::filesystem::create_directories(store());
        std::filesystem::create_directories(scratch.path() / "home");
        handToNormalUser(scratch.path());
        return TestSupport::runAsNormalUser(
            QUORLA_SEAL_BIN, args, scratch.path(),
            {{"HOME", (scratch.path() / "home").string()}, {"TMPDIR", tmp.string()}}, maxFiles);
    }
    TestSupport::RunResult unsealAsNormalUser(const Bytes& archive,
                                              std::vector<std::string> options = {},
                                              unsigned maxFiles = 0) {
        auto file = scratch.path() / "w.qwgt";
        auto data = shareFileOf(archive, {"w", "W", "web"});
        writeFile(file, std::string(data.begin(), data.end()));
        std::vector<std::string> args{"unseal", file.string(), "--into", store().string()};
        args.insert(args.end(), options.begin(), options.end());
        return sealAsNormalUser(args, maxFiles);
    }
    std::string installedLines(const std::string& id) {
        return "unsealed → " + (store() / id).string() + "\nid: " + id +
               "\nadvert: title=W type=web\n";
    }

    // Every entry below `folder` with its mode.
    static std::map<std::string, unsigned> modesBelow(const std::filesystem::path& folder) {
        std::map<std::string, unsigned> modes;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            struct stat info {};
            lstat(entry.path().c_str(), &info);
            modes[entry.path().lexically_relative(folder).string()] = info.st_mode & 07777;
        }
        return modes;
    }

    mode_t oldMask = 0;
};

TEST_F(UnsealSafety, EveryEntryGetsTheSameSafeModeForRootAndNormalUsers) {
    Bytes archive = TarBuilder()
                        .folder("w", 0555)
                        .file("w/widget.json", manifest, 0777)
                        .file("w/command.sh", "#!/bin/sh\necho {}\n", 06777)
                        .folder("w/locked", 0000)
                        .file("w/locked/secret", "s", 0000)
                        .folder("w/ro", 0555)
                        .file("w/ro/read-only", "r", 0444)
                        .symlink("w/link", "ro/read-only")
                        .gzipped();
    const std::map<std::string, unsigned> safe{
        {"widget.json", 0755}, {"command.sh", 0755},   {"locked", 0700}, {"locked/secret", 0600},
        {"ro", 0755},          {"ro/read-only", 0644}, {"link", 0777}};
    if (geteuid() == 0) {
        unseal(shareFileOf(archive, {"w", "W", "web"}), store() / "root", std::nullopt, false);
        EXPECT_EQ(modesBelow(store() / "root" / "w"), safe) << "as root";
    }
    auto run = unsealAsNormalUser(archive);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, installedLines("w"));
    EXPECT_EQ(modesBelow(store() / "w"), safe) << "as a normal user";
    struct stat top {};
    ASSERT_EQ(stat((store() / "w").c_str(), &top), 0);
    EXPECT_EQ(top.st_mode & 07777, 0755u);
}

// 2000 nested folders under a limit of 64 open files: neither the check
// nor the removal may hold a descriptor per level.
TarBuilder deepTree(int levels) {
    TarBuilder tar;
    tar.folder("w").file("w/widget.json", manifest).folder("w/locked", 0000);
    std::string path = "w/locked";
    for (int level = 0; level < levels; ++level) {
        path += "/d";
        tar.folder(path, level % 100 == 0 ? 0000 : 0555);
    }
    tar.file(path + "/deepest", "bottom", 0000);
    return tar;
}

TEST_F(UnsealSafety, DeepAndLockedTreesAreCheckedAndRemovedUnderALowFileLimit) {
    TarBuilder deep = deepTree(2000);
    auto run = unsealAsNormalUser(deep.gzipped(), {}, 64);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, installedLines("w"));
    std::string bottom = "locked";
    for (int level = 0; level < 2000; ++level)
        bottom += "/d";
    EXPECT_EQ(TestSupport::readFile(store() / "w" / bottom / "deepest"), "bottom");

    // Refused trees go from TMPDIR whole, wherever the refusal comes.
    TarBuilder withPipe = deepTree(2000);
    withPipe.fifo("w/pipe");
    run = unsealAsNormalUser(withPipe.gzipped(), {}, 64);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(
        run.err,
        "error: Extract failed: w/pipe: devices, FIFOs and sockets are not allowed in a widget\n");
    TarBuilder withLink = deepTree(2000);
    withLink.symlink("w/locked/d/d/out", "../../../../etc/passwd");
    run = unsealAsNormalUser(withLink.gzipped(), {}, 64);
    EXPECT_EQ(run.err, "error: Extract failed: w/locked/d/d/out: symbolic link to "
                       "../../../../etc/passwd leads outside the widget\n");
    EXPECT_EQ(listNames(tmp), std::vector<std::string>{});
    EXPECT_EQ(listNames(store()), std::vector<std::string>{"w"});
}

TEST_F(UnsealSafety, ReplaceRemovesAnOldWidgetWithReadOnlyFolders) {
    writeFile(store() / "w" / "ro" / "old.txt", "old");
    handToNormalUser(scratch.path());
    chmod((store() / "w" / "ro").c_str(), 0555);
    Bytes archive = TarBuilder().folder("w").file("w/widget.json", manifest).gzipped();
    auto run = unsealAsNormalUser(archive, {"--replace"});
    EXPECT_EQ(run.out, installedLines("w"));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(listNames(store()), std::vector<std::string>{"w"});
    EXPECT_EQ(listNames(store() / "w"), std::vector<std::string>{"widget.json"});
}

TEST_F(UnsealSafety, ReplaceSaysWhereTheOldWidgetIsLeftWhenItCannotGo) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the old widget a folder its user cannot empty";
    // A folder of another account inside the old widget, named with a line
    // break and an escape as a share file could have named it.
    writeFile(store() / "w" / "the\nir\x1bs" / "file", "x");
    ASSERT_EQ(lchown((store() / "w" / "the\nir\x1bs").c_str(), TestSupport::normalUser - 1, 0), 0);
    Bytes archive = TarBuilder().folder("w").file("w/widget.json", manifest).gzipped();
    auto run = unsealAsNormalUser(archive, {"--replace"});

    std::vector<std::string> names = listNames(store());
    ASSERT_EQ(names.size(), 2u);
    std::string left = (store() / names[0]).string();
    EXPECT_TRUE(names[0].starts_with(".qwgt-")) << names[0];
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, installedLines("w"));
    EXPECT_EQ(run.err, "warning: the replaced widget is left at " + left + ": cannot remove " +
                           left + "/the\\nir\\x1bs/file: Permission denied\n");
    EXPECT_EQ(listNames(store() / "w"), std::vector<std::string>{"widget.json"});
}

TEST_F(UnsealSafety, AWidgetWithTheLongestNameSealsToTheLongestFileName) {
    std::string id(250, 'i'); // id.qwgt: 255 bytes
    auto dir = makeWidget(id, manifest);
    auto file = scratch.path() / (id + ".qwgt");
    QuorlaSystem::writeFileAtomically(file, seal(dir).data);
    EXPECT_EQ(unseal(file, store(), std::nullopt, false).id, id);
    EXPECT_EQ(listNames(scratch.path()),
              (std::vector<std::string>{id + ".qwgt", "src", "store", "tmp"}));
}

TEST_F(UnsealSafety, IdsAsLongAsAFolderNameInstall) {
    Bytes archive = TarBuilder().folder("w").file("w/widget.json", manifest).gzipped();
    for (std::size_t length : {218u, 255u}) {
        std::string id(length, 'i');
        UnsealResult result =
            unseal(shareFileOf(archive, {id, "Long", "web"}), store(), std::nullopt, false);
        EXPECT_EQ(result.id, id);
        EXPECT_TRUE(std::filesystem::is_directory(store() / id)) << length;
    }
    // Taken: the free name is cut to fit.
    EXPECT_EQ(unseal(shareFileOf(archive, {std::string(255, 'i'), "Long", "web"}), store(),
                     std::nullopt, false)
                  .id,
              std::string(253, 'i') + "-2");
    EXPECT_EQ(
        unseal(shareFileOf(archive, {"w", "W", "web"}), store(), std::string(255, 'p'), false).id,
        std::string(255, 'p'));
}

TEST_F(UnsealSafety, SealingCopiesReadOnlyFoldersAndNamesWhatItCannotRead) {
    auto dir = makeWidget("mine", manifest);
    writeFile(dir / "lib" / "code.js", "1");
    writeFile(dir / "locked" / "x", "1");
    handToNormalUser(scratch.path());
    chmod((dir / "lib").c_str(), 0555);
    auto out = scratch.path() / "mine.qwgt";
    auto run = sealAsNormalUser({"seal", dir.string(), "-o", out.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::filesystem::exists(out));

    chmod((dir / "locked").c_str(), 0000);
    run = sealAsNormalUser({"seal", dir.string(), "-o", out.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "error: " + (dir / "locked").string() + ": Permission denied\n");
}

// The store on another file system (a small tmpfs) than TMPDIR, so that
// installing copies: a sparse member must keep its holes.
TEST_F(UnsealSafety, ASparseMemberKeepsItsHolesAcrossFileSystems) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small file system for the store";
    std::filesystem::create_directories(store());
    ASSERT_EQ(mount("tmpfs", store().c_str(), "tmpfs", 0, "size=64m"), 0) << strerror(errno);
    struct Unmount {
        std::filesystem::path at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{store()};

    auto dir = makeWidget("w", manifest);
    writeFile(dir / "big", "start");
    std::filesystem::resize_file(dir / "big", 1ull << 30);
    auto archive = archiveOf(dir.parent_path(), "--sparse", "w");
    UnsealResult result =
        unseal(shareFileOf(archive, {"w", "W", "web"}), store(), std::nullopt, false);
    struct stat info {};
    ASSERT_EQ(stat((result.installedDir / "big").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 1ll << 30);
    EXPECT_LT(info.st_blocks * 512, 1 << 20) << "the holes were written out";
    EXPECT_EQ(TestSupport::readFile(result.installedDir / "big").substr(0, 5), "start");
}

// Refusals as a normal user, under either umask: nothing installed, nothing
// left in TMPDIR, which is here a disk too small for the widget.
TEST_F(UnsealSafety, RefusalsAsANormalUserLeaveNothing) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small file system as TMPDIR";
    ASSERT_EQ(mount("tmpfs", tmp.c_str(), "tmpfs", 0, "size=2m"), 0) << strerror(errno);
    struct Unmount {
        std::filesystem::path at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{tmp};
    GzipTar big;
    big.folder("w").file("w/widget.json", manifest);
    for (int i = 0; i < 16; ++i)
        big.zeros("w/f" + std::to_string(i), 256 << 10);
    const Bytes bigArchive = big.finish(100); // its trailer claims 100 bytes
    const struct {
        const char* what;
        Bytes archive;
        std::string error;
    } cases[] = {
        {"no manifest", TarBuilder().folder("w").file("w/evil.sh", "").gzipped(),
         "error: Extract failed: w: no widget.json file in the folder; it is not a widget\n"},
        {"two folders",
         TarBuilder().folder("a").file("a/widget.json", manifest).folder("b").gzipped(),
         "error: Extract failed: the archive holds 2 top-level folders (a, b); a share file holds "
         "one widget folder\n"},
        {"too big for TMPDIR", bigArchive,
         "error: Extract failed: No space left on " + tmp.string() +
             ": the widget needs 4.0 MiB, only "},
    };
    for (mode_t mask : {022, 000}) {
        umask(mask);
        for (const auto& c : cases) {
            auto run = unsealAsNormalUser(c.archive);
            EXPECT_EQ(run.status, 1) << c.what;
            EXPECT_EQ(run.out, "") << c.what;
            EXPECT_TRUE(run.err.starts_with(c.error)) << c.what << ": " << run.err;
            EXPECT_EQ(listNames(store()), std::vector<std::string>{}) << c.what;
            EXPECT_EQ(listNames(tmp), std::vector<std::string>{}) << c.what;
        }
    }
}

} // namespace
