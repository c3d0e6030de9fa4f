// Share files that unpack to more than a widget may hold, or than the disk
// has free: refused before or early during extraction, with the figure and
// the limit, leaving nothing behind.
#include "BoundedText.h"
#include "GzipTar.h"
#include "PackageFixture.h"
#include "Tar.h"
#include "UnpackBounds.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cstring>

using namespace QuorlaWidgetPackage;
using TestSupport::listNames;

namespace {

const std::string manifest = R"({"type":"web"})";

// Runs share files past the size, entry and free-space bounds, and checks both the refusal text
// and how much reached the disk.
class UnpackBounds : public PackageTest {
  protected:
    std::filesystem::path store() { return scratch.path() / "store"; }
    // Creates the extraction target on each call. Tests use it directly with untarGzip, which
    // expects the folder to exist.
    std::filesystem::path into() {
        auto folder = scratch.path() / "into";
        std::filesystem::create_directories(folder);
        return folder;
    }

    template <typename F> static std::string errorOf(F action) {
        try {
            action();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    }
    // Wraps the archive in a share file sealed with a fixed advert and returns unseal's error
    // text.
    std::string unsealError(const Bytes& archive) {
        return errorOf([&] {
            unseal(shareFileOf(archive, {"w", "W", "web"}), store(), std::nullopt, false);
        });
    }

    // The bytes of all files below `folder`.
    static std::uintmax_t bytesBelow(const std::filesystem::path& folder) {
        std::uintmax_t total = 0;
        // Only regular files count here, so folders add nothing to the byte total.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            if (entry.is_regular_file())
                total += entry.file_size();
        return total;
    }
    static std::size_t entriesBelow(const std::filesystem::path& folder) {
        // Every entry counts, folders included, to compare with the entry bound.
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry :
             std::filesystem::recursive_directory_iterator(folder))
            ++count;
        return count;
    }

    // 16 files of 256 KiB: 4 MiB.
    static Bytes fourMegabytes(std::optional<std::uint32_t> claimed = std::nullopt) {
        GzipTar tar;
        tar.folder("w").file("w/widget.json", manifest);
        for (int i = 0; i < 16; ++i)
            tar.zeros("w/f" + std::to_string(i), 256 << 10);
        return tar.finish(claimed);
    }
};

TEST_F(UnpackBounds, FiguresForPeople) {
    // Sizes below 1024 are given in bytes. Above that, one decimal with KiB, MiB or GiB is used.
    EXPECT_EQ(describeSize(0), "0 bytes");
    EXPECT_EQ(describeSize(1023), "1023 bytes");
    EXPECT_EQ(describeSize(1024), "1.0 KiB");
    // 3 MiB + 400 KiB = 3.390625 MiB, shown as 3.4 MiB.
    EXPECT_EQ(describeSize((3 << 20) + (400 << 10)), "3.4 MiB");
    EXPECT_EQ(describeSize(std::uint64_t{2} << 30), "2.0 GiB");
    // With true, 2 GiB less one byte shows as 1.9 GiB: the figure is cut, not rounded up to 2.0.
    EXPECT_EQ(describeSize((std::uint64_t{2} << 30) - 1, true), "1.9 GiB");
    UnpackLimits limits;
    // The first field is the entry count and the second the byte count. By default the bounds are
    // 1 GiB and 100000 entries.
    EXPECT_EQ(exceededLimit({10, std::uint64_t{2} << 30, 0}, limits),
              "the widget unpacks to 2.0 GiB, more than the 1 GiB a widget may hold");
    EXPECT_EQ(exceededLimit({100001, 10, 0}, limits),
              "the widget holds 100001 entries, more than the 100000 a widget may hold");
    // With false, the count is written as "over 100001", a count that is not final.
    EXPECT_EQ(exceededLimit({100001, 10, 0}, limits, false),
              "the widget holds over 100001 entries, more than the 100000 a widget may hold");
    // Sitting exactly on both bounds is allowed, so the check is strictly greater-than.
    EXPECT_EQ(exceededLimit({100000, std::uint64_t{1} << 30, 0}, limits), std::nullopt);
}

// A bomb at full size: 1.5 GiB of zeros in 1.5 MB. Its gzip trailer says
// how large it is, so it is refused before tar starts; with a trailer that
// lies, tar never gets the header of the member that crosses the bound.
TEST_F(UnpackBounds, ABombIsRefusedBeforeItsDataIsWritten) {
    GzipTar tar;
    // 3ull << 29 bytes is 1.5 GiB of zeros in one member.
    tar.folder("w").file("w/widget.json", manifest).zeros("w/zeros", 3ull << 29);
    Bytes bomb = tar.finish();
    const std::string refusal =
        "Extract failed: the widget unpacks to 1.5 GiB, more than the 1 GiB a widget may hold";
    // The honest trailer lets unseal refuse before extracting, so the store stays empty.
    EXPECT_EQ(unsealError(bomb), refusal);
    EXPECT_TRUE(listNames(store()).empty());

    auto folder = into();
    // The last four bytes of a gzip stream hold the stated uncompressed size. Zeroing them removes
    // the early warning.
    std::fill(bomb.end() - 4, bomb.end(), 0); // the trailer claims nothing
    EXPECT_EQ(errorOf([&] { untarGzip(bomb, folder); }), refusal);
    // Extraction stops before the zeros member, so only the small manifest was written.
    EXPECT_LE(bytesBelow(folder), manifest.size()) << "only the manifest came before the bomb";
}

TEST_F(UnpackBounds, ManyFilesStopAtTheBound) {
    UnpackLimits limits;
    limits.bytes = 1 << 20;
    const std::string refusal =
        "Extract failed: the widget unpacks to 4.0 MiB, more than the 1 MiB a widget may hold";
    // Its trailer tells: nothing is written.
    auto honest = scratch.path() / "honest";
    std::filesystem::create_directories(honest);
    // The trailer states 4 MiB against a 1 MiB bound, so the target stays empty.
    EXPECT_EQ(errorOf([&] { untarGzip(fourMegabytes(), honest, limits); }), refusal);
    EXPECT_TRUE(listNames(honest).empty());
    // It lies: extraction stops before the bound is crossed.
    auto folder = into();
    // With a claim of 100 bytes, extraction starts but stops before exceeding 1 MiB. The message
    // still names the full 4.0 MiB.
    EXPECT_EQ(errorOf([&] { untarGzip(fourMegabytes(100), folder, limits); }), refusal);
    EXPECT_LE(bytesBelow(folder), 1u << 20);
}

TEST_F(UnpackBounds, AMemberFloodStopsAtTheBound) {
    UnpackLimits limits;
    limits.entries = 100;
    GzipTar tar;
    tar.folder("w").file("w/widget.json", manifest);
    for (int i = 0; i < 300; ++i)
        tar.file("w/e" + std::to_string(i), "");
    auto folder = into();
    EXPECT_EQ(errorOf([&] { untarGzip(tar.finish(), folder, limits); }),
              "Extract failed: the widget holds 302 entries, more than the 100 a widget may hold");
    EXPECT_LE(entriesBelow(folder), 100u);
}

TEST_F(UnpackBounds, NoMoreThanTheRoomFree) {
    UnpackLimits limits;
    // A room entry names a disk with 256 KiB free and no entry bound, so the needed 4.0 MiB is
    // refused with both figures.
    limits.rooms.push_back({"/some/disk", 256 << 10, std::nullopt, 0});
    auto folder = into();
    EXPECT_EQ(errorOf([&] { untarGzip(fourMegabytes(100), folder, limits); }),
              "Extract failed: No space left on /some/disk: the widget needs 4.0 MiB, only 256.0 "
              "KiB are free there");
    EXPECT_LE(bytesBelow(folder), 256u << 10);

    // Now 10 free entries against 52 needed: folder w, widget.json and 50 files.
    limits.rooms = {{"/few/inodes", 1 << 30, 10, 0}};
    GzipTar tar;
    tar.folder("w").file("w/widget.json", manifest);
    for (int i = 0; i < 50; ++i)
        tar.file("w/e" + std::to_string(i), "");
    EXPECT_EQ(errorOf([&] { untarGzip(tar.finish(), into(), limits); }),
              "Extract failed: No space left on /few/inodes: the widget needs 52 entries, only 10 "
              "are free there");
}

// A small disk as TMPDIR, as the store, and one that fills while tar writes.
TEST_F(UnpackBounds, ASmallDiskIsNamedAndLeftEmpty) {
    // Mounting a file system needs root, so the test skips otherwise.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small file system";
    auto small = scratch.path() / "small";
    std::filesystem::create_directories(small);
    ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", 0, "size=2m"), 0) << strerror(errno);
    // Detaches the 2 MiB mount when the test leaves the scope, even after a failed assertion.
    struct Unmount {
        std::filesystem::path at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{small};

    const Bytes share = shareFileOf(fourMegabytes(100), {"w", "W", "web"});
    auto smallTmp = small / "tmp";
    std::filesystem::create_directories(smallTmp);
    // TMPDIR on the small disk makes unseal's temporary extraction the first thing to run short.
    setenv("TMPDIR", smallTmp.c_str(), 1);
    std::string error = errorOf([&] { unseal(share, store(), std::nullopt, false); });
    // TMPDIR is restored before the checks, so the fixture's TearDown inspects its own folder.
    setenv("TMPDIR", tmp.c_str(), 1);
    EXPECT_TRUE(error.starts_with("Extract failed: No space left on " + smallTmp.string() +
                                  ": the widget needs 4.0 MiB, only "))
        << error;
    EXPECT_TRUE(listNames(smallTmp).empty());

    auto smallStore = small / "store";
    // The store on the small disk is checked the same way, and the refusal names the store path.
    error = errorOf([&] { unseal(share, smallStore, std::nullopt, false); });
    EXPECT_TRUE(error.starts_with("Extract failed: No space left on " + smallStore.string() +
                                  ": the widget needs 4.0 MiB, only "))
        << error;
    EXPECT_TRUE(listNames(smallStore).empty());

    // Without a bound on the room, tar itself runs out of it: said in words.
    auto full = small / "full";
    std::filesystem::create_directories(full);
    // With default limits, tar itself hits the full disk. The error names the mount point, small,
    // and not the target folder.
    error = errorOf([&] { untarGzip(fourMegabytes(100), full); });
    EXPECT_TRUE(error.starts_with("Extract failed: No space left on " + small.string() + ": "))
        << error;
}

TEST_F(UnpackBounds, HeadersTarWouldReadOtherwiseAreRefused) {
    auto refusal = [&](const std::string& headers) {
        GzipTar tar;
        tar.folder("w").file("w/widget.json", manifest).raw(headers);
        return errorOf([&] { untarGzip(tar.finish(), into()); });
    };
    // The first byte is changed after the checksum was computed, so the checksum no longer
    // matches.
    std::string damaged = TarBuilder::header("w/x", '0', 0644, 0);
    damaged[0] = 'v';
    EXPECT_EQ(refusal(damaged), "Extract failed: the archive cannot be read safely: a header is "
                                "damaged (at byte 1536 of the archive)");
    // A folder header stating 512 bytes of data is refused even though the data follows.
    std::string sizedFolder = TarBuilder::header("w/d", '5', 0755, 512) + std::string(512, 'x');
    EXPECT_EQ(refusal(sizedFolder), "Extract failed: the archive cannot be read safely: a member "
                                    "without data gives a size (at byte 1536 of the archive)");
    // Type V is refused, as a member type that no widget holds.
    EXPECT_EQ(refusal(TarBuilder::header("w/v", 'V', 0644, 0)),
              "Extract failed: the archive cannot be read safely: a member of type 'V', which no "
              "widget holds (at byte 1536 of the archive)");
    // An extended header's size counts, as tar reads it: the member holds 2 GiB.
    const std::string record = "19 size=2147483648\n";
    std::string extended = TarBuilder::header("w/pax", 'x', 0644, record.size()) + record +
                           std::string(512 - record.size(), '\0') +
                           TarBuilder::header("w/big", '0', 0644, 0);
    // The following header states size 0, but the extended header's 2 GiB governs, as tar would
    // read it.
    EXPECT_EQ(
        refusal(extended),
        "Extract failed: the widget unpacks to 2.0 GiB, more than the 1 GiB a widget may hold");
}

TEST(BoundedText, KeepsTheStartCutWhereACharacterBegins) {
    BoundedText ascii(8);
    // Exactly 8 bytes fill the bound with nothing left out.
    ascii.add(std::span<const char>("abcdefgh", 8));
    EXPECT_EQ(ascii.text(), "abcdefgh") << "nothing was left out";
    ascii.add(std::span<const char>("ij", 2));
    // Two more bytes past the bound give an ellipsis and a count of the bytes left out.
    EXPECT_EQ(ascii.text(), "abcdefgh… (2 more bytes left out)");

    BoundedText accents(8);
    std::string text = "aééééé"; // 1 + 5 x 2 bytes: byte 8 begins an é
    accents.add(std::span<const char>(text.data(), text.size()));
    // "aééééé" is 11 bytes. An 8-byte cut would split the fourth é, so 7 bytes are kept and 4 are
    // reported as left out.
    EXPECT_EQ(accents.text(), "aééé… (4 more bytes left out)");

    BoundedText broken(8);
    broken.add(std::span<const char>("ab\xff", 3));
    // Input that is not valid UTF-8 yields empty text, not partial bytes.
    EXPECT_EQ(broken.text(), "") << "not UTF-8";
}

} // namespace
