/*
 * Exercises seal and unseal end to end on real folders under the fixture's scratch directory. A
 * widget folder is sealed into share-file bytes plus an advert, then unsealed into a store folder
 * named from the header, from an explicit name, or from a fallback when there is no header. The
 * tests check the installed tree and its rewritten manifest, the exact error texts for refused
 * input, the naming and replacing rules in the store, and that failures and concurrent installs
 * leave only whole folders behind. Every test inherits the fixture's TearDown check that TMPDIR
 * ends empty, so any temporary the library leaves behind fails the test.
 */
#include "AtomicWrite.h"
#include "PackageFixture.h"

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <thread>

using namespace QuorlaWidgetPackage;
using TestSupport::listNames;
using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

class SealUnseal : public PackageTest {
  protected:
    // The sample widget has a top-level data.json. The staging copy leaves that file out, so the
    // installed folder lists only assets, render.html and widget.json.
    std::filesystem::path clock() {
        auto dir = makeWidget("clock", R"({"type":"web","title":"Clock","screen":1,
                                           "frame":{"x":1,"y":2,"width":300,"height":200}})");
        writeFile(dir / "render.html", "<p>tick</p>");
        writeFile(dir / "data.json", "{}");
        writeFile(dir / "assets" / "face.svg", "<svg/>");
        return dir;
    }
    std::filesystem::path store() { return scratch.path() / "store"; }

    // Catches any std::exception, so system, JSON and PackageError failures all come back as their
    // what() text. "no error" marks an action that returned normally.
    template <typename F> std::string errorOf(F action) {
        try {
            action();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    }
};

TEST_F(SealUnseal, RoundTripRestoresTheWidget) {
    auto dir = clock();
    auto manifestBefore = readFile(dir / "widget.json");
    // Sealing must not touch the source manifest. The rewritten copy lives only in the staged tree
    // that travels.
    SealResult sealed = seal(dir);
    EXPECT_EQ(sealed.advert, (Advert{"clock", "Clock", "web"}));
    EXPECT_EQ(peekAdvert(sealed.data), sealed.advert);
    EXPECT_EQ(readFile(dir / "widget.json"), manifestBefore);

    // The arguments are the share bytes, the store folder, an optional requested name, and whether
    // to replace an existing folder of that name.
    UnsealResult installed = unseal(sealed.data, store(), std::nullopt, false);
    EXPECT_EQ(installed.id, "clock");
    EXPECT_EQ(installed.installedDir, store() / "clock");
    EXPECT_EQ(installed.advert, sealed.advert);
    EXPECT_EQ(listNames(store()), std::vector<std::string>{"clock"});
    EXPECT_EQ(listNames(store() / "clock"),
              (std::vector<std::string>{"assets", "render.html", "widget.json"}));
    EXPECT_EQ(readFile(store() / "clock" / "assets" / "face.svg"), "<svg/>");
    auto manifest = nlohmann::json::parse(readFile(store() / "clock" / "widget.json"));
    // The frame position is reset to 40,400 while the width and height of 300 by 200 travel
    // unchanged. The screen key is dropped and onQuorla is set, as the Staging tests check in
    // detail.
    EXPECT_EQ(manifest["frame"],
              nlohmann::json::parse(R"({"x":40,"y":400,"width":300,"height":200})"));
    EXPECT_FALSE(manifest.contains("screen"));
    EXPECT_EQ(manifest["onQuorla"], true);
}

TEST_F(SealUnseal, SealingTwiceDiffersOnlyInTheNonce) {
    auto dir = clock();
    // Two seals of the same folder give different bytes but equal adverts, so a test must never
    // compare sealed data for equality.
    SealResult a = seal(dir), b = seal(dir);
    EXPECT_NE(a.data, b.data);
    EXPECT_EQ(a.advert, b.advert);
}

TEST_F(SealUnseal, SealFailures) {
    auto dir = clock();
    auto file = scratch.path() / "file";
    writeFile(file, "x");
    EXPECT_EQ(errorOf([&] { seal(file); }), "Not a widget folder: " + file.string());
    // The trailing slash in "none/" does not appear in the message: the reported path is the
    // folder name without it.
    EXPECT_EQ(errorOf([&] { seal(scratch.path() / "none/"); }),
              "Not a widget folder: " + (scratch.path() / "none").string());
    auto bare = scratch.path() / "bare";
    std::filesystem::create_directories(bare);
    EXPECT_EQ(errorOf([&] { seal(bare); }), "Missing widget.json in " + bare.string());
    auto manifestDir = scratch.path() / "mdir";
    std::filesystem::create_directories(manifestDir / "widget.json");
    // Only the system's wording "Is a directory" is checked, since the full text comes from the
    // failed read.
    EXPECT_NE(errorOf([&] { seal(manifestDir); }).find("Is a directory"), std::string::npos);
    auto untyped = makeWidget("untyped", R"({"title":"T"})");
    EXPECT_EQ(errorOf([&] { seal(untyped); }), "Invalid widget.json: missing type");
    auto broken = makeWidget("broken", R"({"type":)");
    // Broken JSON surfaces the JSON parser's own exception, matched only by the words "parse
    // error".
    EXPECT_NE(errorOf([&] { seal(broken); }).find("parse error"), std::string::npos);
    // TearDown: none of these left anything in TMPDIR.
}

// What the unseal would refuse never seals: a link leading out of the
// widget, a manifest that is such a link, more than a widget may hold.
TEST_F(SealUnseal, SealRefusesWhatNoUnsealTakes) {
    auto dir = clock();
    // Builds the one refusal text that every outward link produces. It names the link path and its
    // target exactly as stored in the link.
    auto refusal = [](const std::filesystem::path& link, const std::string& target) {
        return "Archive failed: " + link.string() + ": symbolic link to " + target +
               " leads outside the widget; no recipient could unseal it";
    };
    // An absolute target outside the widget is refused.
    std::filesystem::create_symlink("/usr/share/javascript", dir / "js");
    EXPECT_EQ(errorOf([&] { seal(dir); }), refusal(dir / "js", "/usr/share/javascript"));
    std::filesystem::remove(dir / "js");
    // From assets/up, "../.." climbs past the widget folder into src, so this relative target
    // counts as outside too.
    std::filesystem::create_symlink("../../x", dir / "assets" / "up");
    EXPECT_EQ(errorOf([&] { seal(dir); }), refusal(dir / "assets/up", "../../x"));
    std::filesystem::remove(dir / "assets" / "up");

    // Links that stay inside travel as links.
    std::filesystem::create_symlink("../render.html", dir / "assets" / "page");
    // From assets, "../render.html" resolves to the widget's own render.html, so the link stays
    // inside. Seal accepts it, and unseal restores the link text unchanged.
    SealResult sealed = seal(dir);
    UnsealResult installed = unseal(sealed.data, store(), std::nullopt, false);
    EXPECT_EQ(std::filesystem::read_symlink(installed.installedDir / "assets" / "page"),
              "../render.html");

    // A manifest that is a link: read through when it stays inside, refused
    // (before anything is read or copied) when it leads outside.
    writeFile(scratch.path() / "outside.json", R"({"type":"web","title":"Secret"})");
    auto linked = makeWidget("linked", R"({"type":"web","title":"Inner"})");
    std::filesystem::rename(linked / "widget.json", linked / "real.json");
    // A relative link "real.json" beside the manifest stays inside, so the advert title is read
    // through it.
    std::filesystem::create_symlink("real.json", linked / "widget.json");
    EXPECT_EQ(seal(linked).advert.title, "Inner");
    std::filesystem::remove(linked / "widget.json");
    // From src/linked, "../../outside.json" reaches the scratch folder's outside.json. The refusal
    // names widget.json as the offending link.
    std::filesystem::create_symlink("../../outside.json", linked / "widget.json");
    EXPECT_EQ(errorOf([&] { seal(linked); }),
              refusal(linked / "widget.json", "../../outside.json"));

    // More than a widget may hold (sparse: it takes no room here).
    auto big = makeWidget("big", R"({"type":"web"})");
    { std::ofstream(big / "zeros"); }
    // 2ull << 30 bytes is 2 GiB, twice the 1 GiB bound. The file is sparse, so the test uses no
    // real disk space, yet the check counts its full length.
    std::filesystem::resize_file(big / "zeros", 2ull << 30);
    EXPECT_EQ(errorOf([&] { seal(big); }),
              "Archive failed: " + big.string() +
                  ": the widget unpacks to 2.0 GiB, more than the 1 GiB a widget may hold");
    // TearDown: none of these left anything in TMPDIR.
}

TEST_F(SealUnseal, SealToReplacesWholeOrLeavesUntouched) {
    auto dir = clock();
    auto out = scratch.path() / "out.qwgt";
    writeFile(out, "old");
    SealResult result = seal(dir);
    QuorlaSystem::writeFileAtomically(out, result.data);
    EXPECT_EQ(readFile(out), std::string(result.data.begin(), result.data.end()));
    std::string before = readFile(out);
    // Here seal throws "missing type" while its argument is still being evaluated, so
    // writeFileAtomically never runs. The existing output must therefore keep its earlier bytes.
    EXPECT_THROW(QuorlaSystem::writeFileAtomically(out, seal(makeWidget("untyped", "{}")).data),
                 PackageError);
    EXPECT_EQ(readFile(out), before);
    // Only out.qwgt, src and tmp remain in the scratch folder, so the atomic write left no
    // temporary beside the target.
    EXPECT_EQ(listNames(scratch.path()), (std::vector<std::string>{"out.qwgt", "src", "tmp"}));
}

TEST_F(SealUnseal, NamesInTheStore) {
    Bytes data = seal(clock()).data;
    EXPECT_EQ(unseal(data, store(), std::nullopt, false).id, "clock");
    // A clashing name gets the first free number, starting at 2 rather than 1.
    EXPECT_EQ(unseal(data, store(), std::nullopt, false).id, "clock-2");
    EXPECT_EQ(unseal(data, store(), std::nullopt, false).id, "clock-3");
    writeFile(store() / "clock" / "mine.txt", "user's own file");
    // With replace set, the existing clock folder is taken over. The user's extra file disappears,
    // so the folder is replaced whole rather than merged.
    EXPECT_EQ(unseal(data, store(), std::nullopt, true).id, "clock");
    EXPECT_FALSE(std::filesystem::exists(store() / "clock" / "mine.txt"));
    // A requested name goes through sanitizeID: trimmed, with every disallowed character turned
    // into one dash.
    EXPECT_EQ(unseal(data, store(), "  My Widget!  ", false).id, "My-Widget-");
    // "../" becomes three dashes, so a requested name can never climb out of the store.
    EXPECT_EQ(unseal(data, store(), "../evil", false).id, "---evil");
    EXPECT_EQ(unseal(data, store(), "", false).id, "widget");
    EXPECT_EQ(unseal(data, store(), "Ñandú", false).id, "Ñandú");
    EXPECT_EQ(listNames(store()),
              (std::vector<std::string>{"---evil", "My-Widget-", "clock", "clock-2", "clock-3",
                                        "widget", "Ñandú"}));
    // A file in the way is replaced too.
    writeFile(store() / "file", "x");
    // Replacing also works when the name is held by a regular file: a folder ends up in its place.
    EXPECT_EQ(unseal(data, store(), "file", true).id, "file");
    EXPECT_TRUE(std::filesystem::is_directory(store() / "file"));
}

TEST_F(SealUnseal, TheHeaderNamesTheWidgetElseTheFolder) {
    Bytes data = seal(clock()).data;
    auto parsed = parseEnvelope(data);
    Bytes payload(parsed.ciphertext.begin(), parsed.ciphertext.end());
    // The same ciphertext is wrapped under a different advert and still unseals, and the store
    // name follows the new header's id.
    Bytes renamed = buildEnvelope({"alarm", "Alarm", "web"}, payload);
    EXPECT_EQ(unseal(renamed, store(), std::nullopt, false).id, "alarm");

    Bytes headless = buildEnvelope({"x", "y", "z"}, payload);
    // This cuts out everything between the first 12 bytes and the payload, then zeros byte 11. The
    // result is an envelope that unseal reads as carrying no advert.
    headless.erase(headless.begin() + 12, headless.end() - static_cast<long>(payload.size()));
    headless[11] = 0;
    UnsealResult result = unseal(headless, store(), std::nullopt, false);
    // With no advert, the id falls back to "clock" and the result's advert is empty.
    EXPECT_EQ(result.id, "clock");
    EXPECT_FALSE(result.advert.has_value());
}

TEST_F(SealUnseal, UnsealFailuresLeaveNothing) {
    Bytes data = seal(clock()).data;
    Bytes damaged = data;
    // Flipping one bit near the end of the ciphertext must fail decryption rather than yield
    // altered content.
    damaged[data.size() - 20] ^= 0x40;
    auto into = scratch.path() / "new" / "store";
    EXPECT_EQ(errorOf([&] { unseal(damaged, into, std::nullopt, false); }),
              "Failed to decrypt .qwgt payload");
    // Even the store's missing parent "new" is not created when decryption fails.
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "new"));

    auto files = scratch.path() / "files";
    writeFile(files / "a.txt", "a");
    writeFile(files / ".hidden" / "b.txt", "b");
    // The archive holds only a top-level a.txt and a .hidden folder, with no widget folder, so
    // unseal refuses it after extracting.
    Bytes onlyFiles = shareFileOf(archiveOf(files, "", "a.txt .hidden"), {"w", "W", "web"});
    EXPECT_EQ(errorOf([&] { unseal(onlyFiles, into, std::nullopt, false); }),
              "Archive contained no widget files");
    // A one-byte payload is not gzip data. Only the 16-character "Extract failed: " prefix is
    // fixed, and tar's own text follows it.
    EXPECT_EQ(errorOf([&] {
                  unseal(shareFileOf(Bytes{'x'}, {"w", "W", "web"}), into, std::nullopt, false);
              }).substr(0, 16),
              "Extract failed: ");
    // None of the three refusals above left anything in the target store.
    EXPECT_TRUE(listNames(into).empty());
    EXPECT_NE(errorOf([&] {
                  // An overload of unseal takes a file path. A missing file reports the system's
                  // "No such file or directory".
                  unseal(scratch.path() / "missing.qwgt", into, std::nullopt, false);
              }).find("No such file or directory"),
              std::string::npos);
}

} // namespace

namespace {

// Six threads unseal the same bytes into one store at once. Each must claim a distinct name and
// end with a complete folder.
TEST_F(SealUnseal, ConcurrentUnsealsEndAsSeparateWholeFolders) {
    Bytes data = seal(clock()).data;
    std::vector<std::string> ids(6);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < ids.size(); ++i)
        threads.emplace_back([&, i] { ids[i] = unseal(data, store(), std::nullopt, false).id; });
    for (auto& t : threads)
        t.join();
    std::sort(ids.begin(), ids.end());
    // After sorting, "clock" comes before "clock-2", so the expected list is in plain byte order.
    EXPECT_EQ(ids, (std::vector<std::string>{"clock", "clock-2", "clock-3", "clock-4", "clock-5",
                                             "clock-6"}));
    EXPECT_EQ(listNames(store()), ids);
    for (const auto& id : ids)
        EXPECT_EQ(listNames(store() / id),
                  (std::vector<std::string>{"assets", "render.html", "widget.json"}));
}

} // namespace
