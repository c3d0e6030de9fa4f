// quorla-seal peek: the public header of a share file, read without the key.
#include "NormalUser.h"
#include "SealCli.h"

namespace {

using namespace SealCli;

// Writes the value as four bytes, most significant first, so 1 becomes 00 00 00 01 and 44 becomes
// 00 00 00 2C, the byte order peek reads the version and header length in.
std::string be32(std::uint32_t value) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>(value >> shift));
    return out;
}

// "QWGT", a version, a header length and the rest, as given.
std::string envelope(std::uint32_t version, std::uint32_t length, const std::string& rest) {
    // The 12-byte prefix is followed by `rest` unchanged; the length is never checked against
    // `rest`, so cases can announce more header bytes than the file holds.
    return "QWGT" + be32(version) + be32(length) + rest;
}

std::string withLength(const std::string& header, const std::string& payload) {
    // Version 1 with the header length set to the header's exact size, so every byte after the
    // header is payload.
    return envelope(1, static_cast<std::uint32_t>(header.size()), header + payload);
}

// Forty payload bytes, more than the single payload byte peek needs after the header for a file to
// count as complete.
const std::string payload(40, '\x5a');
const std::string truncated = "error: Truncated .qwgt envelope\n";
const std::string badMagic = "error: Not a .qwgt file (bad magic)\n";
// Printed with status 0 whenever the header is not an object with string id and type: empty, `{}`,
// not JSON, a number id or no type all give this line.
const std::string noAdvert = "(no advert)\n";

// One file's bytes and the exact status, stdout and stderr that peeking at it must produce.
struct PeekCase {
    const char* what;
    std::string file;
    Outcome expected;
};

TEST(Peek, HeaderFormatsAndErrors) {
    // Fewer than 12 bytes is reported as truncated even when the magic is cut short, while 12 or
    // more wrong bytes give bad magic. The version is read big-endian, so 1 written little-endian
    // reads as 16777216. The 43-byte clock header announced as 44 runs one byte past the end.
    const std::vector<PeekCase> cases = {
        {"three bytes of the magic", "QWG", {1, "", truncated}},
        {"11 bytes starting with the magic",
         std::string("QWGT\0\0\0\1\0\0\0", 11),
         {1, "", truncated}},
        {"exactly 12 bytes, no payload", envelope(1, 0, ""), {1, "", truncated}},
        {"12 bytes of something else", "PK\x03\x04 not a share file", {1, "", badMagic}},
        {"lower-case magic", "qwgt" + be32(1) + be32(0) + payload, {1, "", badMagic}},
        {"version 2", envelope(2, 0, payload), {1, "", "error: Unsupported .qwgt version 2\n"}},
        {"version 1 written little-endian",
         "QWGT" + std::string("\1\0\0\0", 4) + be32(0) + payload,
         {1, "", "error: Unsupported .qwgt version 16777216\n"}},
        {"largest version",
         envelope(0xFFFFFFFFu, 0, payload),
         {1, "", "error: Unsupported .qwgt version 4294967295\n"}},
        {"header length 0 with a payload", envelope(1, 0, payload), {0, noAdvert, ""}},
        {"empty object header", withLength("{}", payload), {0, noAdvert, ""}},
        {"header that is not JSON", withLength("clock, Clock, web", payload), {0, noAdvert, ""}},
        {"header with a number id",
         withLength(R"({"id":5,"title":"T","type":"web"})", payload),
         {0, noAdvert, ""}},
        {"header without type",
         withLength(R"({"id":"a","title":"T"})", payload),
         {0, noAdvert, ""}},
        {"header length one past the end",
         envelope(1, 43 + 1, R"({"id":"clock","title":"Clock","type":"web"})"),
         {1, "", truncated}},
        {"header length far past the end", envelope(1, 0xFFFFFFFFu, payload), {1, "", truncated}},
        {"header but no payload",
         withLength(R"({"id":"clock","title":"Clock","type":"web"})", ""),
         {1, "", truncated}},
        {"one payload byte is enough",
         withLength(R"({"id":"clock","title":"Clock","type":"web"})", "x"),
         {0, "id=clock\ntitle=Clock\ntype=web\n", ""}},
        {"members in another order and one more",
         withLength(R"({"type":"terminal","extra":[1],"title":"Disk","id":"df"})", payload),
         {0, "id=df\ntitle=Disk\ntype=terminal\n", ""}},
        {"values unquoted, JSON escapes decoded, a line feed shown",
         withLength(R"({"id":"a b","title":"Line\nTwo \"q\" \u00e9","type":""})", payload),
         {0, "id=a b\ntitle=Line\\nTwo \"q\" é\ntype=\n", ""}},
    };
    // A fresh sandbox per case keeps f.qwgt the only name in the working directory, so any extra
    // file the program writes shows up.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        TestSupport::writeFile(box.work() / "f.qwgt", c.file);
        // Runs peek with the relative name, so the file is resolved against the sandbox's working
        // directory.
        expectOutcome(box.run({"peek", "f.qwgt"}), c.expected);
        // peek never writes anything.
        EXPECT_EQ(TestSupport::listNames(box.work()), std::vector<std::string>{"f.qwgt"});
        // An empty home shows that peek reads nothing from and creates nothing in the widget
        // store.
        EXPECT_EQ(TestSupport::listNames(box.home()), std::vector<std::string>{});
    }
}

// A file made by the real seal command peeks the same as the hand-built envelopes, and peek checks
// nothing past the header.
TEST(Peek, ReadsTheHeaderOfASealedFileEvenWithADamagedPayload) {
    Sandbox box;
    fs::path file = sealClock(box);
    const Outcome clock = {0, "id=clock\ntitle=Clock\ntype=web\n", ""};
    expectOutcome(box.run({"peek", "clock.qwgt"}), clock);
    // Further arguments are ignored, also ones that look like options.
    expectOutcome(box.run({"peek", "clock.qwgt", "--into", "elsewhere"}), clock);
    expectOutcome(box.run({"peek", file.string(), "extra"}), clock);

    auto bytes = readBytes(file);
    // Above 100 bytes the flipped index is at least 80 and below the size, so the byte sits well
    // into the file and inside its bounds.
    ASSERT_GT(bytes.size(), 100u);
    // Flipping one bit of the second half leaves the advert lines and status 0 unchanged, since
    // peek does not decrypt or verify the payload.
    bytes.at(bytes.size() / 2 + 30) ^= 0x01;
    writeBytes(file, bytes);
    expectOutcome(box.run({"peek", "clock.qwgt"}), clock);
}

// Shows how the path argument is resolved and how system errors are reported: "error: ", the
// absolute path, then the system's message for the failure.
TEST(Peek, PathsAndPlatformErrors) {
    Sandbox box;
    // Placed under HOME so the "~/" case proves peek expands the tilde to the sandbox home.
    TestSupport::writeFile(box.home() / "shares/x.qwgt",
                           withLength(R"({"id":"x","title":"X","type":"web"})", payload));
    // A header length of 0 gives the no-advert result, so the dotted path case needs only to
    // resolve to this file.
    TestSupport::writeFile(box.work() / "sub/y.qwgt", envelope(1, 0, payload));
    const std::vector<std::pair<std::vector<std::string>, Outcome>> cases = {
        {{"peek"}, {2, "", "peek: missing .qwgt path\n"}},
        {{"peek", "~/shares/x.qwgt"}, {0, "id=x\ntitle=X\ntype=web\n", ""}},
        {{"peek", "sub/../sub/./y.qwgt"}, {0, noAdvert, ""}},
        {{"peek", "nothing.qwgt"},
         {1, "",
          "error: " + (box.work() / "nothing.qwgt").string() + ": No such file or directory\n"}},
        {{"peek", "sub"},
         {1, "", "error: " + (box.work() / "sub").string() + ": Is a directory\n"}},
        {{"peek", "sub/y.qwgt/z"},
         {1, "", "error: " + (box.work() / "sub/y.qwgt/z").string() + ": Not a directory\n"}},
    };
    // All cases share one sandbox, since none of them write, and the trace shows the full command
    // line.
    for (const auto& [args, expected] : cases) {
        SCOPED_TRACE("quorla-seal " + Sandbox::joined(args));
        expectOutcome(box.run(args), expected);
    }
}

} // namespace

// peek reads the prefix, the header and one payload byte, never the rest:
// files of any size, endless pipes and devices are answered at once. The
// memory limit turns reading the whole input into a quick failure (it is
// left off under AddressSanitizer, which reserves far more address space).
#if defined(__SANITIZE_ADDRESS__)
const std::string memoryLimit = "";
#else
// ulimit -v counts kilobytes, so 262144 caps the program's address space at 256 MiB, far below the
// 3 to 8 GB inputs below.
const std::string memoryLimit = "ulimit -v 262144; ";
#endif

TEST(Peek, ReadsOnlyTheHeaderWhateverTheInput) {
    Sandbox box;
    const std::string clock = R"({"id":"clock","title":"Clock","type":"web"})";
    const Outcome clockLines = {0, "id=clock\ntitle=Clock\ntype=web\n", ""};
    TestSupport::writeFile(box.work() / "head", withLength(clock, payload));
    // Announces a header of 0xFFFFFFF0 bytes but holds only the 40 payload bytes after the prefix.
    TestSupport::writeFile(box.work() / "short", envelope(1, 0xFFFFFFF0u, payload));
    fs::copy_file(box.work() / "head", box.work() / "huge.qwgt");
    // 8 << 30 is 8589934592 bytes; the tail added past the payload is zeros that peek must never
    // reach.
    fs::resize_file(box.work() / "huge.qwgt", std::uint64_t{8} << 30); // sparse
    fs::copy_file(box.work() / "short", box.work() / "hugeheader.qwgt");
    // 3 << 30 bytes is less than the 12 + 0xFFFFFFF0 that the prefix announces, so the header
    // still ends past the file's end and peek reports truncated.
    fs::resize_file(box.work() / "hugeheader.qwgt", std::uint64_t{3} << 30);
    // A header of 4 GB of zeros, and one of 150 MB: the clock advert with a
    // member of 50 million numbers (valid JSON, so it is read to its end).
    TestSupport::writeFile(box.work() / "allheader.qwgt", envelope(1, 0xFFFFFFF0u, ""));
    // 12 prefix bytes, 4294967280 zero header bytes and one payload byte: complete, so status 0,
    // but zeros are not an advert.
    fs::resize_file(box.work() / "allheader.qwgt", 12 + std::uint64_t{0xFFFFFFF0u} + 1);
    // The clock header without its closing brace, reopened with an array member; "0]}" closes the
    // array and the object again.
    const std::string open = clock.substr(0, clock.size() - 1) + R"(,"x":[)", close = "0]}";
    const std::uint32_t numbers = 150'000'000; // "0,\n" 50 million times
    // Only the prefix and `open` are stored; the announced length also counts the 150 MB of
    // numbers and `close`, which the pipe supplies.
    TestSupport::writeFile(
        box.work() / "numbers",
        envelope(1, static_cast<std::uint32_t>(open.size() + numbers + close.size()), open));

    // /dev/zero fails on its first four bytes. The endless pipe succeeds only if peek stops after
    // the header and one payload byte. In the 150 MB case, `echo` sends "0]}p": the header ends at
    // the brace and "p" is the payload byte.
    const std::vector<std::tuple<const char*, std::string, Outcome>> cases = {
        {"an 8 GB file", R"("$0" peek huge.qwgt)", clockLines},
        {"a 3 GB file whose header runs past its end",
         R"("$0" peek hugeheader.qwgt)",
         {1, "", truncated}},
        {"/dev/zero", R"("$0" peek /dev/zero)", {1, "", badMagic}},
        {"a pipe that never ends", R"({ cat head; cat /dev/zero; } | "$0" peek /dev/stdin)",
         clockLines},
        {"a 4 GB file that is all header", R"("$0" peek allheader.qwgt)", {0, noAdvert, ""}},
        {"a 150 MB header through a pipe",
         R"({ cat numbers; yes 0, | head -c )" + std::to_string(numbers) + " ; echo '" + close +
             R"(p'; } | "$0" peek /dev/stdin)",
         clockLines},
        {"a pipe that ends long before the header it announces",
         R"(cat short | "$0" peek /dev/stdin)",
         {1, "", truncated}},
    };
    for (const auto& [what, command, expected] : cases) {
        SCOPED_TRACE(what);
        // The binary is passed as the shell's $0, which each command calls as "$0", and the memory
        // limit is set in that shell before the program starts.
        RunResult result = TestSupport::runProgram(
            "/bin/sh", {"-c", memoryLimit + command, QUORLA_SEAL_BIN}, box.work(),
            {{"HOME", box.home().string()}, {"TMPDIR", box.tmp().string()}});
        expectOutcome(result, expected);
    }
}

// A file the user may not read: root reads it anyway, a normal user is told
// which file and why. Run as "nobody" when the tests run as root.
TEST(Peek, AFileTheUserMayNotReadIsNamed) {
    // Root ignores permission bits, so as root the test must run peek as another user to get the
    // error at all.
    const bool root = geteuid() == 0;
    if (root && access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "running as root without /usr/bin/setpriv to become a normal user";
    TestSupport::ScratchDir shared;
    // An open folder lets the other user reach the file, so the failure comes only from the file's
    // own permissions.
    fs::permissions(shared.path(), fs::perms::all);
    const fs::path file = shared.path() / "locked.qwgt";
    TestSupport::writeFile(file, withLength(R"({"id":"x","title":"X","type":"web"})", payload));
    fs::permissions(file, fs::perms::none);
    RunResult result = TestSupport::runAsNormalUser(
        QUORLA_SEAL_BIN, {"peek", file.string()}, shared.path(),
        {{"HOME", shared.path().string()}, {"TMPDIR", shared.path().string()}});
    // The message names the file by its absolute path, then the system's reason.
    expectOutcome(result, {1, "", "error: " + file.string() + ": Permission denied\n"});
}
