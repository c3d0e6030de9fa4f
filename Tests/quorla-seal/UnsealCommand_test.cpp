// quorla-seal unseal: argument rules, where and under which id a widget is
// installed, and failures that install nothing.
#include "SealCli.h"

namespace {

using namespace SealCli;
using TestSupport::listNames;
using TestSupport::readFile;
using TestSupport::writeFile;

using Names = std::vector<std::string>;

// Builds the standard output that unseal is expected to print. Pass "" as advert when no advert
// line should appear. For example, installedLines(store/"clock-2", "clock-2") gives "unsealed →
// <store>/clock-2\nid: clock-2\nadvert: title=Clock type=web\n".
std::string installedLines(const fs::path& dir, const std::string& id,
                           const std::string& advert = "advert: title=Clock type=web\n") {
    return "unsealed → " + dir.string() + "\nid: " + id + "\n" + advert;
}

// Each case must exit with status 2, write nothing to standard output, create no store and leave
// the working folder as it was.
TEST(UnsealCommand, ArgumentErrorsStopBeforeAnythingIsRead) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"unseal"}, "unseal: missing .qwgt path\n"},
        {{"unseal", "clock.qwgt", "--into"}, "unseal: --into needs a path\n"},
        {{"unseal", "clock.qwgt", "--id"}, "unseal: --id needs a name\n"},
        {{"unseal", "clock.qwgt", "-o", "x.qwgt"}, "unseal: unexpected argument -o\n"},
        {{"unseal", "--replace", "clock.qwgt"}, "unseal: unexpected argument clock.qwgt\n"},
        {{"unseal", "--into", "dir", "clock.qwgt"}, "unseal: unexpected argument dir\n"},
        {{"unseal", "clock.qwgt", "--replace", "extra"}, "unseal: unexpected argument extra\n"},
        {{"unseal", "clock.qwgt", "--into=dir"}, "unseal: unexpected argument --into=dir\n"},
        {{"unseal", "clock.qwgt", "--"}, "unseal: unexpected argument --\n"},
        {{"unseal", "clock.qwgt", "--Replace"}, "unseal: unexpected argument --Replace\n"},
        // The first wrong argument decides the message.
        {{"unseal", "clock.qwgt", "extra", "--into"}, "unseal: unexpected argument extra\n"},
        {{"unseal", "clock.qwgt", "--id", "x", "--into"}, "unseal: --into needs a path\n"},
        // A usage error wins over a share file that does not exist.
        {{"unseal", "missing.qwgt", "--bogus"}, "unseal: unexpected argument --bogus\n"},
    };
    Sandbox box;
    sealClock(box);
    // This snapshot of the working folder is taken after sealing, so any file an argument error
    // wrote would show up as a difference.
    const Names before = listNames(box.work());
    for (const auto& [args, err] : cases) {
        SCOPED_TRACE("quorla-seal " + Sandbox::joined(args));
        expectOutcome(box.run(args), {2, "", err});
        EXPECT_FALSE(fs::exists(box.store()));
        EXPECT_EQ(listNames(box.work()), before);
    }
}

// A store that already holds the id gets numbered suffixes; --replace reuses the name instead.
TEST(UnsealCommand, InstallsUnderFreeIdsOrReplaces) {
    Sandbox box;
    sealClock(box);
    // Two files are added and the widget is sealed again, so the archive now carries preview.png
    // and a subfolder.
    writeFile(box.work() / "clock/preview.png", "png");
    writeFile(box.work() / "clock/sub/data.json", "{}");
    ASSERT_EQ(box.run({"seal", "./clock"}).status, 0);

    // Installed three times without --replace: clock, clock-2, clock-3.
    for (const std::string id : {"clock", "clock-2", "clock-3"}) {
        expectOutcome(box.run({"unseal", "clock.qwgt"}),
                      {0, installedLines(box.store() / id, id), ""});
    }
    // The three installs produced three separate folders, with no folder overwritten.
    EXPECT_EQ(listNames(box.store()), (Names{"clock", "clock-2", "clock-3"}));
    // What travels: all but the top-level run-time files.
    EXPECT_EQ(listNames(box.store() / "clock"),
              (Names{"preview.png", "render.html", "sub", "widget.json"}));
    EXPECT_EQ(listNames(box.store() / "clock/sub"), Names{"data.json"});
    EXPECT_EQ(readFile(box.store() / "clock/render.html"), "<html>clock</html>\n");

    // --replace swaps the folder clock for a fresh copy.
    writeFile(box.store() / "clock/mine.txt", "local change");
    fs::remove(box.store() / "clock/render.html");
    expectOutcome(box.run({"unseal", "clock.qwgt", "--replace"}),
                  {0, installedLines(box.store() / "clock", "clock"), ""});
    // --replace reused clock instead of adding clock-4.
    EXPECT_EQ(listNames(box.store()), (Names{"clock", "clock-2", "clock-3"}));
    // mine.txt is gone and render.html is back: the folder was replaced, not merged.
    EXPECT_EQ(listNames(box.store() / "clock"),
              (Names{"preview.png", "render.html", "sub", "widget.json"}));
    // Repeated --replace is the same as once, and needs nothing to replace.
    expectOutcome(box.run({"unseal", "clock.qwgt", "--replace", "--id", "new", "--replace"}),
                  {0, installedLines(box.store() / "new", "new"), ""});

    // A plain file in the way is taken as well: the next free name is used.
    writeFile(box.store() / "solo", "not a widget");
    expectOutcome(box.run({"unseal", "clock.qwgt", "--id", "solo"}),
                  {0, installedLines(box.store() / "solo-2", "solo-2"), ""});
    // The plain file that was in the way is left untouched.
    EXPECT_EQ(readFile(box.store() / "solo"), "not a widget");
}

TEST(UnsealCommand, IdOptionIsSanitized) {
    // Each character outside the allowed set becomes a hyphen. Leading and trailing spaces are
    // dropped, and an empty or all-blank id falls back to "widget". For example, "../evil" becomes
    // "---evil", since each '.' and the '/' turns into '-'. Non-ASCII letters, '_' and '-' are
    // kept.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--id", "  My Widget!  "}, "My-Widget-"},
        {{"--id", "../evil"}, "---evil"},
        {{"--id", "a/b"}, "a-b"},
        {{"--id", "widget.json"}, "widget-json"},
        {{"--id", ""}, "widget"},
        {{"--id", "   "}, "widget"},
        {{"--id", "Zürich_時計-2"}, "Zürich_時計-2"},
        {{"--id", "first", "--id", "second"}, "second"},
        // The word after --id is its value, whatever it looks like.
        {{"--id", "--replace"}, "--replace"},
        {{"--id", "--into"}, "--into"},
    };
    for (const auto& [options, id] : cases) {
        SCOPED_TRACE("quorla-seal unseal clock.qwgt " + Sandbox::joined(options));
        // Each case gets a fresh Sandbox, so the store starts empty and the first install takes
        // the bare id.
        Sandbox box;
        sealClock(box);
        std::vector<std::string> args{"unseal", "clock.qwgt"};
        args.insert(args.end(), options.begin(), options.end());
        expectOutcome(box.run(args), {0, installedLines(box.store() / id, id), ""});
        // Only one folder was created, under exactly the sanitized name.
        EXPECT_EQ(listNames(box.store()), Names{id});
        // "--id --replace" left replace off: a second install picks a free name.
        expectOutcome(box.run(args), {0, installedLines(box.store() / (id + "-2"), id + "-2"), ""});
        // Nothing was written outside the store.
        EXPECT_EQ(listNames(box.home()), Names{"Library"});
        // Even ids like "../evil" left the working folder holding only the widget and its share
        // file.
        EXPECT_EQ(listNames(box.work()), (Names{"clock", "clock.qwgt"}));
    }
}

TEST(UnsealCommand, IntoOptionChoosesTheTargetDirectory) {
    Sandbox box;
    sealClock(box);
    writeFile(box.work() / "afile", "x");
    // A relative --into is taken from the working folder and a leading "~/" from HOME. Missing
    // parents such as new/deeper are created. When --into is given twice, the last one wins.
    const std::vector<std::pair<std::vector<std::string>, fs::path>> cases = {
        {{"--into", "new/deeper"}, box.work() / "new/deeper/clock"},
        {{"--into", "~/elsewhere"}, box.home() / "elsewhere/clock"},
        {{"--into", "first", "--into", (box.work() / "second").string()},
         box.work() / "second/clock"},
        {{"--replace", "--id", "x", "--into", "opts"}, box.work() / "opts/x"},
    };
    // All cases share one box. Each target is different, so each install gets the unsuffixed name.
    for (const auto& [options, installed] : cases) {
        SCOPED_TRACE("quorla-seal unseal clock.qwgt " + Sandbox::joined(options));
        std::vector<std::string> args{"unseal", "clock.qwgt"};
        args.insert(args.end(), options.begin(), options.end());
        expectOutcome(box.run(args),
                      {0, installedLines(installed, installed.filename().string()), ""});
        // The target's parent holds only the installed folder.
        EXPECT_EQ(listNames(installed.parent_path()), Names{installed.filename().string()});
    }
    // The first --into of the repeated pair was never created.
    EXPECT_FALSE(fs::exists(box.work() / "first"));
    EXPECT_FALSE(fs::exists(box.store()));

    // --into naming a regular file fails with exit 1 and a system-style message, and the file
    // keeps its contents.
    expectOutcome(box.run({"unseal", "clock.qwgt", "--into", "afile"}),
                  {1, "", "error: " + (box.work() / "afile").string() + ": Not a directory\n"});
    EXPECT_EQ(readFile(box.work() / "afile"), "x");
}

TEST(UnsealCommand, DamagedOrForeignFilesInstallNothing) {
    Sandbox box;
    const fs::path good = sealClock(box);
    const auto bytes = readBytes(good);
    // This is where the sealed box starts: 12 prefix bytes plus the header length that
    // headerLength reports for these bytes.
    const std::size_t payload = 12 + headerLength(bytes);

    // Returns a copy of the good file with the lowest bit of one byte flipped.
    auto flipped = [&](std::size_t at) {
        auto copy = bytes;
        copy[at] ^= 0x01;
        return copy;
    };
    const std::string decrypt = "error: Failed to decrypt .qwgt payload\n";
    // The damaged bytes are the first nonce byte, a ciphertext byte 20 bytes in, and the last tag
    // byte. A box one byte short of the 28-byte minimum still counts as a decrypt failure. Byte 0
    // breaks the magic, and byte 7 turns version 1 into 0. Only a file that ends exactly where the
    // box would start is reported as a truncated envelope.
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> cases = {
        {decrypt, flipped(payload)},          // nonce
        {decrypt, flipped(payload + 20)},     // ciphertext
        {decrypt, flipped(bytes.size() - 1)}, // tag
        {decrypt, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + payload + 27)},
        {"error: Not a .qwgt file (bad magic)\n", flipped(0)},
        {"error: Unsupported .qwgt version 0\n", flipped(7)},
        {"error: Truncated .qwgt envelope\n",
         std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + payload)},
    };
    for (const auto& [err, file] : cases) {
        SCOPED_TRACE(err);
        writeBytes(box.work() / "bad.qwgt", file);
        // Each damaged file is tried both with and without --into, and the message must be the
        // same in both runs.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"unseal", "bad.qwgt"},
              std::vector<std::string>{"unseal", "bad.qwgt", "--into", "target/inner"}}) {
            expectOutcome(box.run(args), {1, "", err});
        }
        // Neither the store nor the --into directory was created.
        EXPECT_FALSE(fs::exists(box.store()));
        EXPECT_FALSE(fs::exists(box.work() / "target"));
    }

    const fs::path missing = box.work() / "gone.qwgt";
    // A missing file is reported with its full path, resolved against the working folder. The
    // --into target is not created.
    expectOutcome(box.run({"unseal", "gone.qwgt", "--into", "target"}),
                  {1, "", "error: " + missing.string() + ": No such file or directory\n"});
    // "~/" in the share-file path is expanded to HOME before the error is reported.
    expectOutcome(
        box.run({"unseal", "~/gone.qwgt"}),
        {1, "", "error: " + (box.home() / "gone.qwgt").string() + ": No such file or directory\n"});
    // A folder given as the share file is refused with exit 1.
    expectOutcome(box.run({"unseal", "clock"}),
                  {1, "", "error: " + (box.work() / "clock").string() + ": Is a directory\n"});
    EXPECT_FALSE(fs::exists(box.store()));
    EXPECT_FALSE(fs::exists(box.work() / "target"));
}

TEST(UnsealCommand, HeaderDecidesTheDefaultIdAndTheAdvertLine) {
    struct HeaderCase {
        std::string header;
        std::string id;
        std::string advert;
    };
    // The id in the header goes through the same sanitizing as --id, so "../x y" becomes "---x-y".
    // An empty, empty-object or non-JSON header falls back to the archive's folder name, with no
    // advert line.
    const std::vector<HeaderCase> cases = {
        {R"({"id":"clock","title":"Clock","type":"web"})", "clock",
         "advert: title=Clock type=web\n"},
        // The header is not covered by the cipher: a changed one still opens.
        {R"({"id":"renamed","title":"Other Title","type":"terminal"})", "renamed",
         "advert: title=Other Title type=terminal\n"},
        {R"({"id":"../x y","title":"T","type":"web"})", "---x-y", "advert: title=T type=web\n"},
        // No usable header: the archive's folder name, and no advert line.
        {"", "clock", ""},
        {"{}", "clock", ""},
        {"not json", "clock", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        Sandbox box;
        const fs::path file = sealClock(box);
        // The file is rewritten with c.header in place of the header it was sealed with.
        writeBytes(file, withHeader(readBytes(file), c.header));
        expectOutcome(box.run({"unseal", "clock.qwgt"}),
                      {0, installedLines(box.store() / c.id, c.id, c.advert), ""});
        // Only render.html and widget.json of the sealed widget travel.
        EXPECT_EQ(listNames(box.store() / c.id), (Names{"render.html", "widget.json"}));
    }
}

} // namespace

namespace {

// tar takes "host:path" for a remote archive unless told otherwise.
TEST(UnsealCommand, ARelativeTmpdirWithAColonWorks) {
    Sandbox box;
    makeWidget(box.work() / "clock");
    // TMPDIR is given as the relative "local:tmp", so it is taken from the working folder that run
    // passes below.
    fs::create_directory(box.work() / "local:tmp");
    // Each run gets only HOME and the colon-bearing TMPDIR added to its environment.
    auto run = [&](const std::vector<std::string>& args) {
        return TestSupport::runProgram(QUORLA_SEAL_BIN, args, box.work(),
                                       {{"HOME", box.home().string()}, {"TMPDIR", "local:tmp"}});
    };
    auto sealed = run({"seal", "./clock"});
    expectOutcome(sealed, {0, sealedLines("clock", box.work() / "clock.qwgt"), ""});
    expectOutcome(run({"unseal", "clock.qwgt"}),
                  {0, installedLines(box.store() / "clock", "clock"), ""});
    // The installed page matches the source, so the archive made it through tar in both
    // directions.
    EXPECT_EQ(readFile(box.store() / "clock/render.html"),
              readFile(box.work() / "clock/render.html"));
    // Neither command left a file behind in the temporary folder.
    EXPECT_EQ(listNames(box.work() / "local:tmp"), Names{});
}

} // namespace

// unseal checks the envelope's prefix before it reads on, and never reads
// more than a widget's share file can be: a huge file, or a device, is
// answered at once and in little memory (the limit is left off under
// AddressSanitizer, which reserves far more address space).
#if defined(__SANITIZE_ADDRESS__)
const std::string memoryLimit = "";
#else
// ulimit -v takes KiB, so this caps the shell and the program it runs at 256 MiB of virtual
// memory, far below the 2 GiB files below.
const std::string memoryLimit = "ulimit -v 262144; ";
#endif

TEST(UnsealCommand, TheEnvelopeIsCheckedBeforeThePayloadIsRead) {
    Sandbox box;
    writeFile(box.work() / "nope.qwgt", "NOPE");
    // 2 << 30 bytes is 2 GiB. The size is extended with zeros after the 4-byte "NOPE".
    fs::resize_file(box.work() / "nope.qwgt", std::uint64_t{2} << 30); // sparse
    // The length 12 is given explicitly because the literal holds NUL bytes that would otherwise
    // end the string early. The bytes are the magic, version 1 and a header length of 0.
    writeFile(box.work() / "huge.qwgt", std::string("QWGT\0\0\0\1\0\0\0\0", 12));
    fs::resize_file(box.work() / "huge.qwgt", std::uint64_t{2} << 30);
    const std::string badMagic = "error: Not a .qwgt file (bad magic)\n";
    // In sh -c, "$0" is the first argument after the script, here QUORLA_SEAL_BIN, so the
    // program's path needs no quoting inside the script.
    const std::vector<std::tuple<const char*, std::string, Outcome>> cases = {
        {"a 2 GB file that starts with NOPE", R"("$0" unseal nope.qwgt)", {1, "", badMagic}},
        {"/dev/zero", R"("$0" unseal /dev/zero)", {1, "", badMagic}},
        {"a 2 GB file with a valid prefix",
         R"("$0" unseal huge.qwgt)",
         {1, "",
          "error: Extract failed: the share file is 2.0 GiB, more than the 1.5 GiB that a widget "
          "of at most 1 GiB seals to\n"}},
    };
    for (const auto& [what, command, expected] : cases) {
        SCOPED_TRACE(what);
        RunResult result = TestSupport::runProgram(
            "/bin/sh", {"-c", memoryLimit + command, QUORLA_SEAL_BIN}, box.work(),
            {{"HOME", box.home().string()}, {"TMPDIR", box.tmp().string()}});
        expectOutcome(result, expected);
        // A refused file leaves neither the store nor anything in TMPDIR.
        EXPECT_FALSE(fs::exists(box.store())) << "refused before anything was made";
        EXPECT_EQ(listNames(box.tmp()), Names{});
    }
}

// tar's complaint about an archive it refuses is kept to its first 4 KB:
// here 20,000 members with ".." in their names, each of which tar names.
TEST(UnsealCommand, ALongComplaintFromTarIsCut) {
    Sandbox box;
    fs::path src = box.work() / "src";
    makeWidget(src / "w");
    // The script makes 20,000 empty members named 1 to 20000 under w/many. The transform renames
    // each to w/../N, so every one carries "..". The share-file script then wraps the archive into
    // bad.qwgt.
    std::string script = "cd '" + src.string() + "' && mkdir w/many && cd w/many && " +
                         "seq 1 20000 | xargs touch && cd .. && cd .. && " +
                         "/usr/bin/tar -czf ../bad.tgz --transform='s,^w/many/,w/../,' w && " +
                         "'" QUORLA_SOURCE_DIR "/Tests/stress/share-file' ../bad.tgz w ../bad.qwgt";
    // If this setup fails, nothing of the tar check below is reached.
    ASSERT_EQ(std::system(script.c_str()), 0);
    RunResult result = box.run({"unseal", "bad.qwgt"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    // The error names tar and starts right after the fixed prefix.
    EXPECT_TRUE(result.err.starts_with("error: Extract failed: /usr/bin/tar: ")) << result.err;
    // 4 KB of text, each line break shown as two characters, and the note.
    EXPECT_LT(result.err.size(), 4096u + 200u) << result.err;
    EXPECT_NE(result.err.find(" more bytes left out)\n"), std::string::npos) << result.err;
    // The refused archive installs nothing under the store.
    EXPECT_FALSE(fs::exists(box.store() / "w"));
}
