/*
 * Tests tarGzip and untarGzip, which run a tar program to pack one named folder under a root and
 * to unpack bytes into a target. The program is /usr/bin/tar by default, or a path given as the
 * last argument. A shell script stands in for tar where a test needs a chosen exit status or error
 * output, pinning how failures become PackageError texts. A missing program surfaces as
 * std::system_error instead.
 */
#include "PackageFixture.h"
#include "Tar.h"

#include <sys/stat.h>

using namespace QuorlaWidgetPackage;
using TestSupport::listNames;
using TestSupport::writeFile;

namespace {

class Tar : public PackageTest {
  protected:
    // A stand-in for tar: a shell script with the given body.
    std::string fakeTar(const std::string& body) {
        auto path = scratch.path() / "fake-tar";
        writeFile(path, "#!/bin/sh\n" + body + "\n");
        // The script must be executable, or running it fails as a platform error rather than the
        // tar failure under test.
        chmod(path.c_str(), 0755);
        fakePath = path.string();
        return fakePath;
    }
    std::string fakePath;

    // Catches only PackageError, so a std::system_error escapes to the test, as
    // AMissingProgramIsAPlatformError relies on.
    template <typename F> std::string errorOf(F action) {
        try {
            action();
        } catch (const PackageError& e) {
            return e.what();
        }
        return "no error";
    }
};

TEST_F(Tar, ArchivesOnlyTheNamedFolderAndUnpacksIt) {
    auto root = scratch.path() / "root";
    writeFile(root / "w" / "a.txt", "A");
    writeFile(root / "w" / "sub" / "b.txt", "B");
    writeFile(root / "beside.txt", "not archived");
    std::filesystem::create_directories(root / "empty");

    // beside.txt and the empty folder sit next to w but must not enter its archive.
    Bytes archive = tarGzip(root, "w");
    ASSERT_GE(archive.size(), 2u);
    // 0x1f 0x8b are the gzip magic bytes, so the output is gzip data.
    EXPECT_EQ(archive[0], 0x1f);
    EXPECT_EQ(archive[1], 0x8b);
    auto out = scratch.path() / "out";
    std::filesystem::create_directories(out);
    untarGzip(archive, out);
    EXPECT_EQ(listNames(out), std::vector<std::string>{"w"});
    EXPECT_EQ(TestSupport::readFile(out / "w" / "sub" / "b.txt"), "B");

    auto emptyOut = scratch.path() / "empty-out";
    std::filesystem::create_directories(emptyOut);
    // An empty folder archives and unpacks as an empty folder, not as nothing.
    untarGzip(tarGzip(root, "empty"), emptyOut);
    EXPECT_EQ(listNames(emptyOut), std::vector<std::string>{"empty"});
    EXPECT_TRUE(listNames(emptyOut / "empty").empty());
}

TEST_F(Tar, AFolderNamedLikeAnOptionIsStillAName) {
    auto root = scratch.path() / "root";
    for (const char* name : {"-x", "--to-command=touch pwned"}) {
        writeFile(root / name / "widget.json", "{}");
        auto out = scratch.path() / "out" / name;
        std::filesystem::create_directories(out);
        // Names that start with dashes must reach tar as member names, never as options.
        untarGzip(tarGzip(root, name), out);
        EXPECT_EQ(listNames(out), std::vector<std::string>{name});
    }
    // No file "pwned" appears in the working directory, so the --to-command text was not acted on.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "pwned"));
}

TEST_F(Tar, FailureTexts) {
    auto root = scratch.path() / "root";
    std::filesystem::create_directories(root);
    // tar's own complaint, exactly as written, final line break kept.
    std::string missing = errorOf([&] { tarGzip(root, "nope"); });
    // The message is "Archive failed: " plus tar's standard error exactly as written, ending in
    // its line break.
    EXPECT_TRUE(missing.starts_with("Archive failed: /usr/bin/tar: nope: ")) << missing;
    EXPECT_EQ(missing.back(), '\n');

    std::string garbage = errorOf([&] { untarGzip(Bytes{'n', 'o', 't'}, root); });
    EXPECT_TRUE(garbage.starts_with("Extract failed: ")) << garbage;
    EXPECT_NE(garbage.find("gzip"), std::string::npos) << garbage;

    // Nothing, or bytes that are not UTF-8, on standard error: the exit status.
    EXPECT_EQ(errorOf([&] { tarGzip(root, "x", fakeTar("exit 3").c_str()); }),
              "Archive failed: tar exit 3");
    Bytes empty = tarGzip(root.parent_path(), "root");
    EXPECT_EQ(errorOf([&] {
                  // Standard error holding bytes that are not UTF-8 is dropped, and the exit
                  // status is reported instead.
                  untarGzip(empty, root, {}, fakeTar("printf '\\377\\376' >&2; exit 5").c_str());
              }),
              "Extract failed: tar exit 5");
    // A tar killed by signal 9 is reported as "tar exit 9". When a failing tar wrote both output
    // and an error, only its standard error text is kept.
    EXPECT_EQ(errorOf([&] { tarGzip(root, "x", fakeTar("kill -9 $$").c_str()); }),
              "Archive failed: tar exit 9");
    // What a failing tar wrote before it failed is no archive.
    EXPECT_EQ(
        errorOf([&] { tarGzip(root, "x", fakeTar("echo partial; echo no >&2; exit 2").c_str()); }),
        "Archive failed: no\n");
}

TEST_F(Tar, AMissingProgramIsAPlatformError) {
    auto root = scratch.path() / "root";
    std::filesystem::create_directories(root);
    try {
        tarGzip(root, "w", "/nonexistent/tar");
        FAIL() << "no error";
    } catch (const std::system_error& e) {
        // The program path is kept in what(), so the error shows which program could not be
        // started.
        EXPECT_EQ(e.code().value(), ENOENT);
        EXPECT_NE(std::string(e.what()).find("/nonexistent/tar"), std::string::npos);
    }
}

} // namespace
