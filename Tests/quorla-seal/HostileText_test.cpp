// Text from a share file's header or a manifest is anyone's text: quorla-seal
// prints it with control characters as visible escapes, so that it can
// neither forge a line of output nor send the terminal a command, and leaves
// ordinary text (non-ASCII letters, emoji, backslashes) as it is.
#include "SealCli.h"

#include <nlohmann/json.hpp>

namespace {

using namespace SealCli;
using nlohmann::json;

struct TextCase {
    const char* what;
    std::string raw;   // the value in the header or manifest
    std::string shown; // how quorla-seal prints it
};

const std::vector<TextCase> textCases = {
    {"a line feed that forges an id line", "Clock\nid=evil", "Clock\\nid=evil"},
    {"a carriage return that overwrites the line", "Clock\rEvil", "Clock\\rEvil"},
    {"a tab", "a\tb", "a\\tb"},
    {"a window title set by OSC", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
    {"a screen cleared by CSI", "\x1b[2J\x1b[HClock", "\\x1b[2J\\x1b[HClock"},
    {"an eight-bit CSI (C1)", "\u009b31mred", "\\u009b31mred"},
    {"a DEL",
     "Clo\x7f"
     "ck",
     "Clo\\x7fck"},
    {"letters of other scripts", "Horloge élégante — 時計", "Horloge élégante — 時計"},
    {"emoji", "⏰ Clock 🕰️", "⏰ Clock 🕰️"},
    {"a backslash", "C:\\clock\\n", "C:\\clock\\n"},
};

std::string header(const std::string& id, const std::string& title, const std::string& type) {
    return json{{"id", id}, {"title", title}, {"type", type}}.dump();
}

TEST(HostileText, PeekShowsEachHeaderValueOnItsOwnLine) {
    Sandbox box;
    const fs::path file = sealClock(box);
    const auto sealed = readBytes(file);
    for (const auto& c : textCases) {
        SCOPED_TRACE(c.what);
        writeBytes(file, withHeader(sealed, header(c.raw, c.raw, c.raw)));
        expectOutcome(box.run({"peek", "clock.qwgt"}),
                      {0, "id=" + c.shown + "\ntitle=" + c.shown + "\ntype=" + c.shown + "\n", ""});
    }
}

TEST(HostileText, UnsealShowsTheAdvertButInstallsItUnchanged) {
    for (const auto& c : textCases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        const fs::path file = sealClock(box);
        writeBytes(file, withHeader(readBytes(file), header("clock", c.raw, c.raw)));
        expectOutcome(box.run({"unseal", "clock.qwgt"}),
                      {0,
                       "unsealed → " + (box.store() / "clock").string() +
                           "\nid: clock\nadvert: title=" + c.shown + " type=" + c.shown + "\n",
                       ""});
    }
    // The id a header names becomes a safe folder name; what it printed as
    // is that name.
    Sandbox box;
    const fs::path file = sealClock(box);
    writeBytes(file, withHeader(readBytes(file), header("a\n\x1b[2Jb", "T", "web")));
    expectOutcome(box.run({"unseal", "clock.qwgt"}),
                  {0,
                   "unsealed → " + (box.store() / "a---2Jb").string() +
                       "\nid: a---2Jb\nadvert: title=T type=web\n",
                   ""});
}

TEST(HostileText, SealShowsTheManifestsAdvertAndKeepsTheFile) {
    for (const auto& c : textCases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        const std::string manifest = json{{"title", c.raw}, {"type", c.raw}}.dump();
        makeWidget(box.work() / "clock", manifest);
        const fs::path out = box.work() / "clock.qwgt";
        RunResult sealed = box.run({"seal", "./clock"});
        expectOutcome(
            sealed,
            {0, sealedLines("clock", out, "id=clock title=" + c.shown + " type=" + c.shown), ""});
        // The share file carries the values as they are.
        expectOutcome(box.run({"peek", "clock.qwgt"}),
                      {0, "id=clock\ntitle=" + c.shown + "\ntype=" + c.shown + "\n", ""});
        ASSERT_EQ(box.run({"unseal", "clock.qwgt"}).status, 0);
        json installed = json::parse(TestSupport::readFile(box.store() / "clock/widget.json"));
        EXPECT_EQ(installed["title"], c.raw);
        EXPECT_EQ(installed["type"], c.raw);
    }
}

TEST(HostileText, MessagesThatQuoteOutsideTextStayOneLine) {
    Sandbox box;
    sealClock(box);
    TestSupport::writeFile(box.work() / "bad\x1b[2Jname/render.html", "<html></html>\n");
    const std::vector<std::pair<std::vector<std::string>, Outcome>> cases = {
        {{"seal", "./bad\x1b[2Jname"},
         {1, "", "error: Missing widget.json in " + box.work().string() + "/bad\\x1b[2Jname\n"}},
        {{"unseal", "clock.qwgt", "x\ny"}, {2, "", "unseal: unexpected argument x\\ny\n"}},
        {{"seal", "./clock", "\u009b2J"}, {2, "", "seal: unexpected argument \\u009b2J\n"}},
        {{"peek\r"}, {2, "", "unknown command: peek\\r\n" + usageText}},
    };
    for (const auto& [args, expected] : cases) {
        SCOPED_TRACE("quorla-seal " + Sandbox::joined(args));
        expectOutcome(box.run(args), expected);
    }
}

TEST(HostileText, ErrorsAboutAnEntryNameItVisibly) {
    // A widget with a link out of it never installs, so it does not seal;
    // the refusal quotes the link's name.
    Sandbox box;
    makeWidget(box.work() / "clock");
    fs::create_symlink("/etc/passwd", box.work() / "clock/l\x1b]0;owned\x07");
    RunResult result = box.run({"seal", "./clock"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "error: Archive failed: " + (box.work() / "clock").string() +
                              "/l\\x1b]0;owned\\x07: symbolic link to /etc/passwd leads outside "
                              "the widget; no recipient could unseal it\n");
    EXPECT_FALSE(fs::exists(box.work() / "clock.qwgt"));
}

TEST(HostileText, AManifestQuotedByTheJsonParserIsShownVisibly) {
    // The parser quotes what it last read: here C1, DEL and a byte that is
    // not UTF-8.
    Sandbox box;
    makeWidget(box.work() / "clock", "{\"title\": \"a\u009b\x7f\xff");
    RunResult result = box.run({"seal", "./clock"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("error: widget.json: ")) << result.err;
    EXPECT_NE(result.err.find("'\"a\\u009b\\x7f\\xff'"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
}

} // namespace
