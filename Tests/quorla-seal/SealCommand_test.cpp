// quorla-seal seal: argument rules, which folder a widget word names, the
// output file and its three report lines, and failures that leave no trace.
#include "SealCli.h"

namespace {

using namespace SealCli;
using TestSupport::listNames;
using TestSupport::readFile;
using TestSupport::writeFile;

// A manifest with no id, so the advert's id can only come from the folder the word names.
std::string manifestTitled(const std::string& title) {
    return R"({"title": ")" + title + R"(", "type": "web"})";
}

// Argument rules: the first word after "seal" is always the widget, even "-o", so "out.qwgt" is
// the unexpected word there. Only "-o" with a value may follow, a trailing "-o" is an error, and
// every error exits 2.
TEST(SealCommand, ArgumentErrorsStopBeforeAnythingIsTouched) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"seal"}, "seal: missing widget id or path\n"},
        {{"seal", "clock", "-o"}, "seal: unexpected argument -o\n"},
        {{"seal", "clock", "extra"}, "seal: unexpected argument extra\n"},
        {{"seal", "-o", "out.qwgt", "clock"}, "seal: unexpected argument out.qwgt\n"},
        {{"seal", "clock", "-o", "a.qwgt", "-o"}, "seal: unexpected argument -o\n"},
        {{"seal", "clock", "-o", "a.qwgt", "-x"}, "seal: unexpected argument -x\n"},
        {{"seal", "clock", "--output", "a.qwgt"}, "seal: unexpected argument --output\n"},
        {{"seal", "clock", "-O", "a.qwgt"}, "seal: unexpected argument -O\n"},
    };
    for (const auto& [args, err] : cases) {
        SCOPED_TRACE("quorla-seal " + Sandbox::joined(args));
        Sandbox box;
        // A real store widget makes sure each failure comes from argument checks, not from lookup,
        // and no output file is written.
        makeWidget(box.store() / "clock");
        expectOutcome(box.run(args), {2, "", err});
        EXPECT_EQ(listNames(box.work()), std::vector<std::string>{});
    }
}

// A word without "/" is an id in the store; a word with "/" is a path from the working directory,
// with "~/" meaning HOME. Trailing slashes and "/." still name the folder "clock", and so
// clock.qwgt.
TEST(SealCommand, WidgetWordsNameTheStoreOrAPath) {
    Sandbox box;
    // Three folders named clock, told apart by their titles.
    makeWidget(box.store() / "clock", manifestTitled("Store Clock"));
    makeWidget(box.work() / "clock", manifestTitled("Work Clock"));
    makeWidget(box.home() / "w/clock", manifestTitled("Home Clock"));
    // Kept to prove below that sealing left the source manifest as it was.
    const std::string source = readFile(box.work() / "clock/widget.json");
    const fs::path out = box.work() / "clock.qwgt";

    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        // A bare word is an id in the store, even with ./clock present.
        {{"seal", "clock"}, "Store Clock"},
        {{"seal", "./clock"}, "Work Clock"},
        {{"seal", "./clock/"}, "Work Clock"},
        {{"seal", "clock/"}, "Work Clock"},
        {{"seal", "clock/."}, "Work Clock"},
        {{"seal", "./clock//"}, "Work Clock"},
        {{"seal", "../" + box.work().filename().string() + "/clock"}, "Work Clock"},
        {{"seal", (box.work() / "clock").string()}, "Work Clock"},
        {{"seal", (box.work() / "clock").string() + "/"}, "Work Clock"},
        {{"seal", "~/w/clock"}, "Home Clock"},
        {{"seal", "~/w/clock/."}, "Home Clock"},
    };
    for (const auto& [args, title] : cases) {
        SCOPED_TRACE("quorla-seal " + Sandbox::joined(args));
        RunResult result = box.run(args);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, sealedLines("clock", out, "id=clock title=" + title + " type=web"));
        EXPECT_EQ(listNames(box.work()), (std::vector<std::string>{"clock", "clock.qwgt"}));
        // Removing the output lets the next case's file list prove it wrote only clock.qwgt again.
        fs::remove(out);
    }
    // Sealing only reads the source folder.
    EXPECT_EQ(readFile(box.work() / "clock/widget.json"), source);
    // No excluded file or side file appears in the source folder after eleven seals.
    EXPECT_EQ(listNames(box.work() / "clock"),
              (std::vector<std::string>{"render.html", "widget.json"}));
}

// The store path ends in "Quorla/widgets", so "." names a folder called widgets and ".." one
// called Quorla.
TEST(SealCommand, DotWordsNameTheFolderTheyResolveTo) {
    // "." has no "/": it names the store folder itself, and ".." its parent.
    // The report, the file name and the advert all use that folder's name.
    Sandbox box;
    // widget.json sits directly in the store folder, so "." resolves to a folder that holds a
    // manifest.
    makeWidget(box.store(), manifestTitled("Whole Store"));
    makeWidget(box.store().parent_path(), manifestTitled("Quorla Folder"));
    const std::vector<std::pair<std::string, std::string>> cases = {{".", "widgets"},
                                                                    {"..", "Quorla"}};
    for (const auto& [word, name] : cases) {
        SCOPED_TRACE("quorla-seal seal " + word);
        RunResult result = box.run({"seal", word});
        const fs::path out = box.work() / (name + ".qwgt");
        const std::string title = name == "widgets" ? "Whole Store" : "Quorla Folder";
        expectOutcome(
            result,
            {0, sealedLines(name, out, "id=" + name + " title=" + title + " type=web"), ""});
        // The output is named after the resolved folder, widgets.qwgt or Quorla.qwgt, never after
        // the word "." or "..".
        EXPECT_EQ(listNames(box.work()), std::vector<std::string>{name + ".qwgt"});
        fs::remove(out);
    }
}

// The last -o wins and is the only file written. Its value is taken as given, even "-o" or a name
// with a space; "sub/.." is resolved and "~/" goes to HOME.
TEST(SealCommand, OutputOptionChoosesTheFile) {
    struct OutputCase {
        std::vector<std::string> extra;
        std::string file; // relative to the working directory, or "~/..."
    };
    const std::vector<OutputCase> cases = {
        {{}, "clock.qwgt"},
        {{"-o", "a.qwgt", "-o", "b.qwgt"}, "b.qwgt"},
        {{"-o", "sub/../named.share"}, "named.share"},
        {{"-o", "~/out.qwgt"}, "~/out.qwgt"},
        {{"-o", "-o"}, "-o"},
        {{"-o", "my clock.qwgt"}, "my clock.qwgt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("quorla-seal seal clock " + Sandbox::joined(c.extra));
        Sandbox box;
        makeWidget(box.store() / "clock");
        // "sub" must exist for "sub/../named.share" to resolve, and its emptiness afterwards shows
        // nothing was written inside it.
        fs::create_directory(box.work() / "sub");
        std::vector<std::string> args{"seal", "clock"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        RunResult result = box.run(args);

        // Maps the expected name to disk: "~/" under the sandbox home, anything else under the
        // working directory.
        fs::path file =
            c.file.starts_with("~/") ? box.home() / c.file.substr(2) : box.work() / c.file;
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, sealedLines("clock", file));
        EXPECT_EQ(readFile(file).substr(0, 4), "QWGT");
        // Only the chosen file was written (an earlier -o is not).
        std::vector<std::string> expected{"sub"};
        if (!c.file.starts_with("~/"))
            expected.push_back(c.file);
        // Sorted so the comparison with listNames does not depend on the order the cases list the
        // names in.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listNames(box.work()), expected);
        EXPECT_EQ(listNames(box.work() / "sub"), std::vector<std::string>{});
    }
}

TEST(SealCommand, ExistingOutputIsReplacedWholeAndSurvivesAFailedSeal) {
    Sandbox box;
    makeWidget(box.store() / "clock");
    fs::create_directory(box.store() / "broken"); // no widget.json
    const fs::path out = box.work() / "clock.qwgt";
    // A 200000-byte old file; a shorter result shows it was replaced whole, not overwritten in
    // place with the old tail left behind.
    writeFile(out, std::string(200000, 'J'));

    RunResult sealed = box.run({"seal", "clock"});
    EXPECT_EQ(sealed.status, 0);
    EXPECT_EQ(sealed.out, sealedLines("clock", out));
    EXPECT_LT(fs::file_size(out), 200000u);
    const std::string good = readFile(out);
    EXPECT_EQ(good.substr(0, 4), "QWGT");
    // The replacing file is a readable share file, not just a new prefix on the old bytes.
    expectOutcome(box.run({"peek", "clock.qwgt"}), {0, "id=clock\ntitle=Clock\ntype=web\n", ""});

    // "broken" has no manifest, so this seal fails after the output path is chosen; the earlier
    // good file must stay byte for byte.
    expectOutcome(
        box.run({"seal", "broken", "-o", "clock.qwgt"}),
        {1, "", "error: Missing widget.json in " + (box.store() / "broken").string() + "\n"});
    EXPECT_EQ(readFile(out), good);
    // No side file is left beside the output either.
    EXPECT_EQ(listNames(box.work()), std::vector<std::string>{"clock.qwgt"});
}

// When the output cannot be written, the error names its absolute path and the system's reason,
// and no partial or temporary file is left.
TEST(SealCommand, WriteFailuresNameThePathAndLeaveNothing) {
    Sandbox box;
    makeWidget(box.store() / "clock");
    fs::create_directory(box.work() / "outdir");
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"seal", "clock", "-o", "nodir/out.qwgt"},
         "error: " + (box.work() / "nodir/out.qwgt").string() + ": No such file or directory\n"},
        {{"seal", "clock", "-o", "outdir"},
         "error: " + (box.work() / "outdir").string() + ": Is a directory\n"},
    };
    for (const auto& [args, err] : cases) {
        SCOPED_TRACE("quorla-seal " + Sandbox::joined(args));
        expectOutcome(box.run(args), {1, "", err});
        // Only the pre-made "outdir" remains, and it stays empty.
        EXPECT_EQ(listNames(box.work()), std::vector<std::string>{"outdir"});
        EXPECT_EQ(listNames(box.work() / "outdir"), std::vector<std::string>{});
    }
}

// Folder and manifest checks all exit 1 without writing. A missing id is looked up in the store,
// so its error names the store path. A non-object root, a missing type and a number type each get
// a fixed message.
TEST(SealCommand, FolderAndManifestErrors) {
    Sandbox box;
    writeFile(box.work() / "file.txt", "not a folder\n");
    fs::create_directory(box.work() / "empty");
    fs::create_directories(box.work() / "dirmanifest/widget.json");
    makeWidget(box.work() / "array", "[1, 2]");
    makeWidget(box.work() / "notype", R"({"title": "No type"})");
    makeWidget(box.work() / "numbertype", R"({"title": "T", "type": 3})");
    // Taken after all fixtures exist, so any file a failing seal adds shows up as a difference.
    const std::vector<std::string> before = listNames(box.work());

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"nothing", "error: Not a widget folder: " + (box.store() / "nothing").string() + "\n"},
        {"./nothing/", "error: Not a widget folder: " + (box.work() / "nothing").string() + "\n"},
        {"./file.txt", "error: Not a widget folder: " + (box.work() / "file.txt").string() + "\n"},
        {"./empty", "error: Missing widget.json in " + (box.work() / "empty").string() + "\n"},
        // A bare "." has no "/" and names the store folder itself.
        {".", "error: Not a widget folder: " + box.store().string() + "\n"},
        {"./array", "error: Invalid widget.json: root must be an object\n"},
        {"./notype", "error: Invalid widget.json: missing type\n"},
        {"./numbertype", "error: Invalid widget.json: missing type\n"},
    };
    for (const auto& [word, err] : cases) {
        SCOPED_TRACE("quorla-seal seal " + word);
        expectOutcome(box.run({"seal", word}), {1, "", err});
        EXPECT_EQ(listNames(box.work()), before);
    }

    // Errors from reading the manifest name the file and the cause.
    makeWidget(box.work() / "badjson", R"({"type": "web",)");
    // Parse and read errors come from the JSON reader or the file system, so only their shape is
    // checked: one "error: " line that names widget.json.
    for (const std::string word : {"./badjson", "./dirmanifest"}) {
        SCOPED_TRACE("quorla-seal seal " + word);
        RunResult result = box.run({"seal", word});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(result.err.starts_with("error: ")) << result.err;
        EXPECT_NE(result.err.find("widget.json"), std::string::npos) << result.err;
        EXPECT_TRUE(result.err.ends_with("\n"));
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
}

// The advert's title is trimmed of whitespace; blank or non-string titles fall back to the folder
// name; an empty type is kept; the manifest's own id is replaced.
TEST(SealCommand, AdvertLineShowsTheRewrittenManifestsValues) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"title": "  \n Clock \t", "type": "web"})", "id=clock title=Clock type=web"},
        {R"({"title": "   ", "type": "web"})", "id=clock title=clock type=web"},
        {R"({"type": "terminal"})", "id=clock title=clock type=terminal"},
        {R"({"title": 7, "type": "web"})", "id=clock title=clock type=web"},
        {R"({"title": "Clock", "type": ""})", "id=clock title=Clock type="},
        // The manifest's own id plays no part; values are printed bare.
        {R"({"id": "other", "title": "Big \"Clock\" é", "type": "web"})",
         "id=clock title=Big \"Clock\" é type=web"},
    };
    for (const auto& [manifest, advert] : cases) {
        SCOPED_TRACE(manifest);
        Sandbox box;
        makeWidget(box.store() / "clock", manifest);
        RunResult result = box.run({"seal", "clock"});
        // Each manifest gets a fresh sandbox, so every seal writes clock.qwgt from store/clock
        // with no earlier output present.
        expectOutcome(result, {0, sealedLines("clock", box.work() / "clock.qwgt", advert), ""});
    }
}

// Folder names that start with dashes are taken as ids or paths and never parsed as options.
TEST(SealCommand, FoldersNamedLikeOptionsSealAsNames) {
    for (const std::string name : {"-x", "--to-command=touch pwned", "--version"}) {
        SCOPED_TRACE(name);
        Sandbox box;
        makeWidget(box.store() / name);
        fs::path out = box.work() / (name + ".qwgt");
        const std::string advert = "id=" + name + " title=Clock type=web";
        RunResult byId = box.run({"seal", name});
        expectOutcome(byId, {0, sealedLines(name, out, advert), ""});
        fs::remove(out);
        // The same folder given by its absolute path yields the same report and file name as the
        // bare id.
        RunResult byPath = box.run({"seal", (box.store() / name).string()});
        expectOutcome(byPath, {0, sealedLines(name, out, advert), ""});
        EXPECT_EQ(listNames(box.work()), std::vector<std::string>{name + ".qwgt"});
        EXPECT_EQ(listNames(box.store()), std::vector<std::string>{name});
        // Only the store's top folder is in HOME, so nothing else was written there.
        EXPECT_EQ(listNames(box.home()), std::vector<std::string>{"Library"});

        // The share file holds the folder under its own name.
        expectOutcome(box.run({"unseal", name + ".qwgt", "--into", "installed", "--id", "w"}),
                      {0,
                       "unsealed → " + (box.work() / "installed/w").string() +
                           "\nid: w\nadvert: title=Clock type=web\n",
                       ""});
        // The unsealed folder holds the widget's files by their own names.
        EXPECT_EQ(listNames(box.work() / "installed/w"),
                  (std::vector<std::string>{"render.html", "widget.json"}));
    }
}

} // namespace
