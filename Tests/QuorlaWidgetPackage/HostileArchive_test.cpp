// Share files built by hand the way an attacker would: every one of them
// must be refused without writing outside the target or planting anything
// in the store.
#include "PackageFixture.h"
#include "TarBuilder.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace QuorlaWidgetPackage;
using TestSupport::listNames;
using TestSupport::writeFile;

namespace {

// Each test starts from src/w holding only widget.json, adds links, files or special entries
// beside it, archives it and unseals into store(). outside must stay empty whenever an archive
// tries to reach it.
class HostileArchive : public PackageTest {
  protected:
    void SetUp() override {
        PackageTest::SetUp();
        src = scratch.path() / "evil-src";
        outside = scratch.path() / "outside";
        std::filesystem::create_directories(outside);
        writeFile(src / "w" / "widget.json", R"({"type":"web"})");
    }
    std::filesystem::path store() { return scratch.path() / "store"; }

    // Folds both outcomes into one string, the exception text or "installed", so a single
    // EXPECT_EQ can check a refusal or a success. Any std::exception counts here, and the share
    // file always claims id "w" with no chosen name and no replace.
    std::string unsealError(const Bytes& archive) {
        try {
            unseal(shareFileOf(archive, {"w", "W", "web"}), store(), std::nullopt, false);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "installed";
    }

    std::filesystem::path src, outside;
};

// Two archives are joined: the first holds w/link pointing at outside, and the appended one holds
// w/link/planted.txt. An extractor that followed the earlier link would write planted.txt into
// outside.
TEST_F(HostileArchive, SymlinkEscapeFollowedByAMemberWrittenThroughIt) {
    std::filesystem::create_symlink(outside, src / "w" / "link");
    // Second archive: a real folder "w/link" holding a file, appended after the link.
    TestSupport::ScratchDir second;
    writeFile(second.path() / "w" / "link" / "planted.txt", "gotcha");
    TestSupport::ScratchDir both;
    std::string tarFile = (both.path() / "x.tar").string();
    // -r appends after the link entry, so the member written through it comes later in the stream;
    // gzip then turns x.tar into x.tar.gz, which is what gets read back.
    std::string cmd = "/usr/bin/tar -cf " + tarFile + " -C " + src.string() + " w && " +
                      "/usr/bin/tar -rf " + tarFile + " -C " + second.path().string() +
                      " w/link/planted.txt && gzip " + tarFile;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto text = TestSupport::readFile(tarFile + ".gz");
    std::string error = unsealError(Bytes(text.begin(), text.end()));
    // Only the prefix is pinned, since the refusal may name either entry.
    EXPECT_TRUE(error.starts_with("Extract failed: ")) << error;
    EXPECT_TRUE(listNames(outside).empty()) << "a file was written through the link";
    EXPECT_TRUE(listNames(store()).empty());
}

// A target is refused when its path leaves w. "sub/../../x" goes w/sub, then w, then w's parent,
// so it is out; "sub/../widget.json" ends at w/widget.json, so it stays in. A dangling target that
// stays inside is kept.
TEST_F(HostileArchive, LinksThatLeaveTheWidgetAreRefused) {
    struct Case {
        const char* target;
        bool refused;
    } cases[] = {
        {"/etc/passwd", true},
        {"../../outside", true},
        {"..", true},
        {"sub/../../x", true},
        {"widget.json", false},
        {"sub/../widget.json", false},
        {"missing-but-inside", false},
        // Out and back in by the folder's own name: after install the
        // folder has another name and the link reads another widget.
        {"../w/widget.json", true},
        {"sub/../../w", true},
    };
    // sub must exist so that "sub/.." steps through a real folder.
    std::filesystem::create_directories(src / "w" / "sub");
    for (const auto& c : cases) {
        // Clears the previous case's link; remove on a missing path only returns false.
        std::filesystem::remove(src / "w" / "l");
        std::filesystem::create_symlink(c.target, src / "w" / "l");
        std::string error = unsealError(archiveOf(src, "", "w"));
        if (c.refused) {
            EXPECT_EQ(error, std::string("Extract failed: w/l: symbolic link to ") + c.target +
                                 " leads outside the widget")
                << c.target;
        } else {
            EXPECT_EQ(error, "installed") << c.target;
        }
    }
    // The kept links stay links.
    EXPECT_TRUE(std::filesystem::is_symlink(store() / "w" / "l"));
}

TEST_F(HostileArchive, ALinkThroughALinkThatClimbsOutIsRefused) {
    // "here" is the folder itself; "here/.." is its parent, which only a
    // resolution through the link (not the text alone) reveals.
    std::filesystem::create_symlink(".", src / "w" / "here");
    // Read through here, "here/.." is w/./.., the parent of w.
    std::filesystem::create_symlink("here/..", src / "w" / "up");
    std::string error = unsealError(archiveOf(src, "", "w"));
    EXPECT_EQ(error, "Extract failed: w/up: symbolic link to here/.. leads outside the widget");
    std::filesystem::remove(src / "w" / "up");
    // Reaching widget.json through the parent by the folder's name is refused, like
    // "../w/widget.json".
    std::filesystem::create_symlink("here/../w/widget.json", src / "w" / "back");
    EXPECT_EQ(unsealError(archiveOf(src, "", "w")),
              "Extract failed: w/back: symbolic link to here/../w/widget.json leads outside the "
              "widget");
    // Links on the way that stay inside are followed, not refused.
    std::filesystem::remove(src / "w" / "back");
    std::filesystem::create_directories(src / "w" / "a" / "b");
    std::filesystem::create_symlink("a/b", src / "w" / "deep");
    // deep/../../widget.json is w/a/b/../../widget.json, which is w/widget.json, so it is inside.
    std::filesystem::create_symlink("deep/../../widget.json", src / "w" / "fine");
    EXPECT_EQ(unsealError(archiveOf(src, "", "w")), "installed");
}

TEST_F(HostileArchive, AbsoluteAndClimbingNamesStayInside) {
    writeFile(outside / "victim.txt", "original");
    // tar strips the leading "/" of absolute names and refuses "..".
    auto archive =
        archiveOf(src, "-P --transform=s,^w/widget.json," + outside.string() + "/victim.txt,",
                  "w/widget.json w");
    std::string error = unsealError(archive);
    EXPECT_EQ(TestSupport::readFile(outside / "victim.txt"), "original");
    // The name climbs two levels above w; neither the scratch folder nor tmp's parent may receive
    // escaped.txt.
    auto climbing = archiveOf(src, "--transform=s,^w/widget.json,w/../../escaped.txt,", "w");
    unsealError(climbing);
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "escaped.txt"));
    EXPECT_FALSE(std::filesystem::exists(tmp.parent_path() / "escaped.txt"));
}

TEST_F(HostileArchive, HardLinksToFilesOutsideAreRefused) {
    writeFile(src / "secret.txt", "secret");
    std::filesystem::create_hard_link(src / "secret.txt", src / "w" / "copy.txt");
    // secret.txt is stored first, so tar records w/copy.txt as a hard link to a member outside w.
    std::string error = unsealError(archiveOf(src, "", "secret.txt w"));
    EXPECT_EQ(error, "Extract failed: w/copy.txt: hard link to a file outside the widget");
    EXPECT_TRUE(listNames(store()).empty());

    // Two names inside the widget are fine.
    std::filesystem::remove(src / "w" / "copy.txt");
    // Both names now lie in w, so the second is a link to a member inside the widget.
    std::filesystem::create_hard_link(src / "w" / "widget.json", src / "w" / "again.json");
    EXPECT_EQ(unsealError(archiveOf(src, "", "w")), "installed");
}

TEST_F(HostileArchive, SpecialFilesAreRefusedAndSetIDBitsCleared) {
    ASSERT_EQ(mkfifo((src / "w" / "pipe").c_str(), 0644), 0);
    EXPECT_EQ(unsealError(archiveOf(src, "", "w")),
              "Extract failed: w/pipe: devices, FIFOs and sockets are not allowed in a widget");
    std::filesystem::remove(src / "w" / "pipe");

    writeFile(src / "w" / "tool", "#!/bin/sh\n");
    // 06755 adds setuid and setgid to 0755; only those two bits are expected to be gone after
    // install.
    chmod((src / "w" / "tool").c_str(), 06755);
    EXPECT_EQ(unsealError(archiveOf(src, "", "w")), "installed");
    struct stat info {};
    ASSERT_EQ(stat((store() / "w" / "tool").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
}

TEST_F(HostileArchive, OnlyOneFolderHoldingARegularWidgetJsonInstalls) {
    const std::string manifest = R"({"type":"web"})";
    struct Case {
        const char* what;
        TarBuilder archive;
        std::string error;
    } cases[] = {
        {"no manifest", TarBuilder().folder("w").file("w/evil.sh", "rm -rf ~\n"),
         "Extract failed: w: no widget.json file in the folder; it is not a widget"},
        {"manifest is a folder",
         TarBuilder().folder("w").folder("w/widget.json").file("w/widget.json/x", manifest),
         "Extract failed: w: no widget.json file in the folder; it is not a widget"},
        {"manifest is a link",
         TarBuilder().folder("w").file("w/m", manifest).symlink("w/widget.json", "m"),
         "Extract failed: w: no widget.json file in the folder; it is not a widget"},
        {"two folders",
         TarBuilder()
             .folder("a")
             .file("a/widget.json", manifest)
             .folder("b")
             .file("b/widget.json", manifest),
         "Extract failed: the archive holds 2 top-level folders (a, b); a share file holds one "
         "widget folder"},
        {"a hidden folder beside",
         TarBuilder().folder("w").file("w/widget.json", manifest).folder(".h"),
         "Extract failed: the archive holds 2 top-level folders (.h, w); a share file holds one "
         "widget folder"},
    };
    // With --replace, the widget already installed stays as it is.
    writeFile(store() / "w" / "widget.json", "old");
    for (auto& c : cases) {
        std::string error;
        try {
            unseal(shareFileOf(c.archive.gzipped(), {"w", "W", "web"}), store(), std::nullopt,
                   true);
            error = "installed";
        } catch (const PackageError& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error) << c.what;
        // Exactly one entry may remain: nothing partly extracted is left beside w.
        EXPECT_EQ(listNames(store()), std::vector<std::string>{"w"}) << c.what;
        EXPECT_EQ(TestSupport::readFile(store() / "w" / "widget.json"), "old") << c.what;
    }
}

TEST_F(HostileArchive, AnIdLongerThanAFolderNameIsCutShort) {
    std::string id;
    // Each "é" is two bytes in UTF-8, so 150 of them make 300 bytes.
    for (int i = 0; i < 150; ++i)
        id += "é"; // 300 bytes
    const std::string cut = id.substr(0, 254);
    auto share = shareFileOf(archiveOf(src, "", "w"), {id, "W", "web"});
    // The first install is cut to 254 bytes (127 characters); the second collides and gets 252
    // bytes plus "-2", again 254.
    EXPECT_EQ(unseal(share, store(), std::nullopt, false).id, cut);
    EXPECT_EQ(unseal(share, store(), std::nullopt, false).id, id.substr(0, 252) + "-2");
    // A chosen name is cut to 255 bytes: "x" plus 127 characters.
    EXPECT_EQ(unseal(share, store(), "x" + id, false).id, ("x" + id).substr(0, 255));
    // With replace and a chosen name of 400 'a', the result is the first 255 bytes.
    EXPECT_EQ(unseal(share, store(), std::string(400, 'a'), true).id, std::string(255, 'a'));
}

TEST_F(HostileArchive, ATopLevelLinkIsNotAWidgetFolder) {
    std::filesystem::remove_all(src / "w");
    // tar stores the top-level w as a symbolic link, not a folder, so the archive holds no widget
    // folder at all.
    std::filesystem::create_symlink(outside, src / "w");
    EXPECT_EQ(unsealError(archiveOf(src, "", "w")), "Archive contained no widget files");
}

} // namespace
