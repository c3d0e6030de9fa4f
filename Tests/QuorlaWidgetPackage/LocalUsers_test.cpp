// Installing beside other local users: a store folder that somebody else
// may write, a careless umask, hard links that would multiply across file
// systems, and folders made only for a widget that is installed.
#include "CopyTree.h"
#include "PackageFixture.h"
#include "RemoveTree.h"
#include "TarBuilder.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

using namespace QuorlaWidgetPackage;
using QuorlaSystem::copyItem;
using QuorlaSystem::removeTree;
using TestSupport::listNames;
using TestSupport::readFile;
using TestSupport::writeFile;
namespace fs = std::filesystem;

namespace {

const std::string manifest = R"({"type":"web"})";

// A folder on another file system than the scratch folder and its TMPDIR:
// a small tmpfs mounted for the test as root, else a folder in /dev/shm when
// that is another file system. Empty when neither can be had.
class OtherFileSystem {
  public:
    explicit OtherFileSystem(const fs::path& mountPoint) {
        fs::create_directories(mountPoint);
        if (geteuid() == 0 && mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64m") == 0) {
            mounted_ = path_ = mountPoint;
            return;
        }
        struct stat shm {
        }, here{};
        if (stat("/dev/shm", &shm) == 0 && stat(mountPoint.c_str(), &here) == 0 &&
            shm.st_dev != here.st_dev && access("/dev/shm", W_OK) == 0) {
            std::string pattern = "/dev/shm/quorla-tests-XXXXXX";
            if (mkdtemp(pattern.data()) != nullptr)
                owned_ = path_ = pattern;
        }
    }
    ~OtherFileSystem() {
        if (!mounted_.empty())
            umount2(mounted_.c_str(), MNT_DETACH);
        if (!owned_.empty())
            removeTree(owned_);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_, mounted_, owned_;
};

// The mode of every entry that appears at the top of a folder, looked at
// as soon as it appears (all modes each name was seen with, or-ed).
class CreationWatch {
  public:
    explicit CreationWatch(const fs::path& folder)
        : events_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)),
          folder_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        EXPECT_GE(inotify_add_watch(events_, folder.c_str(), IN_CREATE | IN_MOVED_TO), 0);
        thread_ = std::thread([this] { watch(); });
    }
    ~CreationWatch() {
        stop();
        close(events_);
        close(folder_);
    }
    std::map<std::string, unsigned> stop() {
        if (thread_.joinable()) {
            stopping_ = true;
            thread_.join();
        }
        return seen_;
    }

  private:
    void watch() {
        alignas(inotify_event) char buffer[1 << 16];
        while (!stopping_) {
            pollfd ready{events_, POLLIN, 0};
            if (poll(&ready, 1, 20) <= 0)
                continue;
            ssize_t length = read(events_, buffer, sizeof buffer);
            for (char* at = buffer; length > 0 && at < buffer + length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                struct stat info {};
                if (event->len > 0 &&
                    fstatat(folder_, event->name, &info, AT_SYMLINK_NOFOLLOW) == 0)
                    seen_[event->name] |= info.st_mode & 07777;
                at += sizeof(inotify_event) + event->len;
            }
        }
    }

    int events_, folder_;
    std::atomic<bool> stopping_ = false;
    std::map<std::string, unsigned> seen_;
    std::thread thread_;
};

class LocalUsers : public PackageTest {
  protected:
    void SetUp() override {
        PackageTest::SetUp();
        oldMask = umask(022);
    }
    void TearDown() override {
        umask(oldMask);
        PackageTest::TearDown();
    }

    fs::path shareFile(const Bytes& archive) {
        auto file = scratch.path() / "w.qwgt";
        auto data = shareFileOf(archive, {"w", "W", "web"});
        writeFile(file, std::string(data.begin(), data.end()));
        return file;
    }
    static Bytes widgetArchive() {
        return TarBuilder().folder("w").file("w/widget.json", manifest).gzipped();
    }

    // Runs quorla-seal in the scratch folder with its own HOME and `tmpdir`.
    TestSupport::RunResult run(const std::vector<std::string>& args) { return run(args, tmp); }
    TestSupport::RunResult run(const std::vector<std::string>& args, const fs::path& tmpdir) {
        fs::create_directories(home());
        return TestSupport::runProgram(QUORLA_SEAL_BIN, args, scratch.path(),
                                       {{"HOME", home().string()}, {"TMPDIR", tmpdir.string()}});
    }
    fs::path home() { return scratch.path() / "home"; }

    mode_t oldMask = 0;
};

std::pair<ino_t, nlink_t> inodeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return {info.st_ino, info.st_nlink};
}

TEST_F(LocalUsers, ACopyKeepsHardLinksWithinTheTreeAsLinks) {
    fs::path from = scratch.path() / "from", to = scratch.path() / "to";
    const std::string big(1 << 20, 'b');
    writeFile(from / "big", big);
    writeFile(scratch.path() / "outside", "o");
    fs::create_directories(from / "ro");
    fs::create_hard_link(from / "big", from / "twin");
    fs::create_hard_link(from / "big", from / "ro" / "twin");
    fs::create_hard_link(scratch.path() / "outside", from / "ro" / "shared");
    chmod((from / "ro").c_str(), 0555);

    copyItem(from, to);
    EXPECT_EQ(inodeOf(to / "twin"), inodeOf(to / "big"));
    EXPECT_EQ(inodeOf(to / "ro/twin"), inodeOf(to / "big"));
    EXPECT_EQ(inodeOf(to / "big").second, 3u);
    EXPECT_EQ(readFile(to / "ro/twin"), big);
    // A file that also has a name outside the tree is a file of its own.
    EXPECT_EQ(inodeOf(to / "ro/shared").second, 1u);
    EXPECT_EQ(readFile(to / "ro/shared"), "o");
    struct stat ro {};
    ASSERT_EQ(lstat((to / "ro").c_str(), &ro), 0);
    EXPECT_EQ(ro.st_mode & 07777, 0555u);
    chmod((from / "ro").c_str(), 0755);
    chmod((to / "ro").c_str(), 0755);
}

// 31 names of one 4 MB file would take 124 MB copied one by one: more than
// the 64 MB store holds.
TEST_F(LocalUsers, HardLinkFanOutTakesNoMoreRoomAcrossFileSystems) {
    OtherFileSystem other(scratch.path() / "other");
    if (other.path().empty())
        GTEST_SKIP() << "needs root or a /dev/shm on another file system";
    TarBuilder tar;
    tar.folder("w").file("w/widget.json", manifest).file("w/big", std::string(4 << 20, 'x'));
    for (int i = 1; i <= 30; ++i)
        tar.hardlink("w/link" + std::to_string(i), "w/big");
    UnsealResult result = unseal(shareFileOf(tar.gzipped(), {"w", "W", "web"}),
                                 other.path() / "store", std::nullopt, false);
    EXPECT_EQ(inodeOf(result.installedDir / "big").second, 31u);
    for (int i = 1; i <= 30; ++i)
        EXPECT_EQ(inodeOf(result.installedDir / ("link" + std::to_string(i))),
                  inodeOf(result.installedDir / "big"));
    EXPECT_EQ(fs::file_size(result.installedDir / "link30"), 4u << 20);
}

// Installing into a folder that somebody else may write, from a TMPDIR on
// another file system: while the copy runs, they swap the staged folder
// for a link to a file of yours. Neither the mode of that file changes nor
// is the link installed as the widget.
TEST_F(LocalUsers, AStagedFolderSwappedForALinkIsRefusedAndItsTargetKeepsItsMode) {
    OtherFileSystem other(scratch.path() / "other");
    if (other.path().empty())
        GTEST_SKIP() << "needs root or a /dev/shm on another file system";
    const fs::path into = other.path() / "team", victim = scratch.path() / "victim";
    fs::create_directories(into);
    writeFile(victim, "secret");
    chmod(victim.c_str(), 0600);
    // Enough files that the copy is still going when the other user looks.
    TarBuilder tar;
    tar.folder("w").file("w/widget.json", manifest);
    for (int i = 0; i < 3000; ++i)
        tar.file("w/f" + std::to_string(i), "x");
    const fs::path file = shareFile(tar.gzipped());

    for (int attempt = 0; attempt < 10; ++attempt) {
        std::atomic<bool> done = false;
        std::string swapped; // the staged folder's name, once swapped
        std::thread otherUser([&] {
            const fs::path decoy = into / "decoy";
            while (!done && swapped.empty()) {
                std::error_code ec;
                for (fs::directory_iterator it(into, ec), end; !ec && it != end; it.increment(ec)) {
                    std::string name = it->path().filename().string();
                    if (!name.starts_with(".qwgt-") || fs::is_empty(it->path(), ec) || ec)
                        continue;
                    // The copy is under way: exchange it for a link, in one step.
                    symlink(victim.c_str(), decoy.c_str());
                    if (renameat2(AT_FDCWD, decoy.c_str(), AT_FDCWD, it->path().c_str(),
                                  RENAME_EXCHANGE) == 0) {
                        swapped = name;
                        break;
                    }
                    unlink(decoy.c_str());
                }
            }
        });
        auto result = run({"unseal", file.string(), "--into", into.string()});
        done = true;
        otherUser.join();
        if (swapped.empty()) { // too late: the widget was in place first
            ASSERT_EQ(result.status, 0) << result.err;
            removeTree(into / "w");
            continue;
        }
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "error: " + (into / swapped).string() +
                                  ": is no longer the folder made for the widget (somebody "
                                  "renamed or replaced it); nothing was installed\n");
        struct stat info {};
        ASSERT_EQ(lstat(victim.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(readFile(victim), "secret");
        // Their link stays theirs; the copy they moved away is the only other entry.
        EXPECT_TRUE(fs::is_symlink(into / swapped));
        auto expected = std::vector<std::string>{swapped, "decoy"};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listNames(into), expected);
        return;
    }
    GTEST_SKIP() << "the widget was installed each time before the swap could come";
}

TEST_F(LocalUsers, TemporariesArePrivateFromTheStartWhateverTheUmask) {
    // A widget whose temporaries last a while, with a token only its owner may read.
    fs::path dir = makeWidget("w", manifest);
    writeFile(dir / "command.sh", "#!/bin/sh\necho '{\"token\": \"s3cret\"}'\n");
    chmod((dir / "command.sh").c_str(), 0600);
    for (int i = 0; i < 1500; ++i)
        writeFile(dir / "files" / ("f" + std::to_string(i)), "x");
    const fs::path out = scratch.path() / "w.qwgt", store = scratch.path() / "store";

    for (mode_t mask : {0000, 0022}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        umask(mask);
        std::map<std::string, unsigned> seen;
        auto seenKind = [&](const std::string& prefix, const std::string& suffix) {
            for (const auto& [name, mode] : seen)
                if (name.starts_with(prefix) && name.ends_with(suffix))
                    return true;
            return false;
        };
        for (int attempt = 0; attempt < 5; ++attempt) {
            removeTree(store);
            CreationWatch watch(tmp);
            auto sealed = run({"seal", dir.string(), "-o", out.string()});
            auto unsealed = run({"unseal", out.string(), "--into", store.string()});
            seen.merge(watch.stop());
            ASSERT_EQ(sealed.status, 0) << sealed.err;
            ASSERT_EQ(unsealed.status, 0) << unsealed.err;
            // The archive itself goes through pipes: no file of it exists.
            if (seenKind("qwgt-seal-", "") && seenKind("qwgt-extract-", ""))
                break;
        }
        EXPECT_TRUE(seenKind("qwgt-seal-", "") && seenKind("qwgt-extract-", ""))
            << "not every kind of temporary was seen";
        for (const auto& [name, mode] : seen)
            EXPECT_EQ(mode & 077, 0u) << name << " had mode " << std::oct << mode;

        // Every installed entry is the unsealing user's, and nobody else may write it.
        for (const auto& entry : fs::recursive_directory_iterator(store / "w")) {
            struct stat info {};
            ASSERT_EQ(lstat(entry.path().c_str(), &info), 0);
            EXPECT_EQ(info.st_uid, geteuid()) << entry.path();
            if (!S_ISLNK(info.st_mode)) {
                EXPECT_EQ(info.st_mode & 022, 0u) << entry.path();
            }
        }
        EXPECT_EQ(fs::status(store / "w" / "command.sh").permissions() & fs::perms::others_read,
                  fs::perms::none);
    }
    umask(022);
    removeTree(store);
}

TEST_F(LocalUsers, ARefusedShareFileMakesNoFolders) {
    const std::string refused =
        "error: Extract failed: w/pipe: devices, FIFOs and sockets are not allowed in a widget\n";
    fs::path file = shareFile(
        TarBuilder().folder("w").file("w/widget.json", manifest).fifo("w/pipe").gzipped());
    auto into = run({"unseal", file.string(), "--into", "new/a/b"});
    EXPECT_EQ(into.status, 1);
    EXPECT_EQ(into.err, refused);
    EXPECT_FALSE(fs::exists(scratch.path() / "new"));
    auto store = run({"unseal", file.string()});
    EXPECT_EQ(store.status, 1);
    EXPECT_EQ(store.err, refused);
    EXPECT_EQ(listNames(home()), std::vector<std::string>{}) << "the store was made";

    // A widget that installs makes them.
    file = shareFile(widgetArchive());
    EXPECT_EQ(run({"unseal", file.string(), "--into", "new/a/b"}).status, 0);
    EXPECT_TRUE(fs::is_directory(scratch.path() / "new/a/b/w"));
}

TEST_F(LocalUsers, AMissingTemporaryDirectoryIsNamedAndNeverMade) {
    fs::path dir = makeWidget("w", manifest);
    fs::path file = shareFile(widgetArchive());
    writeFile(scratch.path() / "afile", "x");
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {scratch.path() / "missing/tmp", "No such file or directory"},
        {scratch.path() / "afile", "Not a directory"},
        {scratch.path() / "afile/tmp", "Not a directory"},
    };
    fs::create_directories(home());
    const std::vector<std::string> before = listNames(scratch.path());
    for (const auto& [tmpdir, cause] : cases) {
        SCOPED_TRACE("TMPDIR=" + tmpdir.string());
        const std::string error = "error: " + tmpdir.string() + ": " + cause + "\n";
        auto sealed =
            run({"seal", dir.string(), "-o", (scratch.path() / "out.qwgt").string()}, tmpdir);
        EXPECT_EQ(sealed.status, 1);
        EXPECT_EQ(sealed.err, error);
        auto unsealed = run({"unseal", file.string(), "--into", "store"}, tmpdir);
        EXPECT_EQ(unsealed.status, 1);
        EXPECT_EQ(unsealed.err, error);
        EXPECT_EQ(listNames(scratch.path()), before);
        EXPECT_EQ(readFile(scratch.path() / "afile"), "x");
    }
}

} // namespace
