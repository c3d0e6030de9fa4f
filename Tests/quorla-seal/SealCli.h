// Shared by the quorla-seal end-to-end tests: a sandbox that gives every case
// its own HOME, TMPDIR and working directory, runs the built program there,
// and checks that the program left nothing behind in its TMPDIR.
#pragma once

#include "RunProgram.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace SealCli {

namespace fs = std::filesystem;
using TestSupport::RunResult;

inline const std::string usageText =
    "usage:\n"
    "  quorla-seal seal <widget-id-or-path> [-o out.qwgt]\n"
    "  quorla-seal unseal <file.qwgt> [--into dir] [--replace] [--id name]\n"
    "  quorla-seal peek <file.qwgt>\n"
    "\n"
    "seal packs a widget folder into a .qwgt share file (excludes data.json,\n"
    "last-run.log, .DS_Store). unseal decrypts into widgets/<id>/.\n";

// A manifest whose advert is clock / Clock / web, with a position and a
// screen that sealing rewrites.
inline const std::string clockManifest =
    R"({"id": "clock", "title": "Clock", "type": "web", "interaction": "passive",)"
    R"( "frame": {"x": 1200, "y": 80, "width": 300, "height": 150}, "screen": "main"})";

// One user's world: a home, a temporary directory and a working directory,
// all fresh and removed again with the object.
class Sandbox {
  public:
    const fs::path& home() const { return home_.path(); }
    const fs::path& tmp() const { return tmp_.path(); }
    const fs::path& work() const { return work_.path(); }
    fs::path store() const { return home() / "Library/Application Support/Quorla/widgets"; }

    // Runs quorla-seal in the working directory (or `cwd`) with this HOME and
    // TMPDIR, then expects the TMPDIR to be empty again.
    RunResult run(const std::vector<std::string>& args) const { return runIn(work(), args); }
    RunResult runIn(const fs::path& cwd, const std::vector<std::string>& args) const {
        RunResult result = TestSupport::runProgram(
            QUORLA_SEAL_BIN, args, cwd, {{"HOME", home().string()}, {"TMPDIR", tmp().string()}});
        EXPECT_EQ(TestSupport::listNames(tmp()), std::vector<std::string>{})
            << "left in TMPDIR by: quorla-seal " << joined(args);
        return result;
    }

    static std::string joined(const std::vector<std::string>& args) {
        std::string text;
        for (const auto& arg : args)
            text += (text.empty() ? "" : " ") + arg;
        return text;
    }

  private:
    TestSupport::ScratchDir home_, tmp_, work_;
};

// Writes a widget folder: widget.json holding `manifest`, plus `files`
// (relative path, content).
inline fs::path makeWidget(const fs::path& dir, const std::string& manifest = clockManifest,
                           std::initializer_list<std::pair<std::string, std::string>> files = {
                               {"render.html", "<html><body>12:00</body></html>\n"}}) {
    TestSupport::writeFile(dir / "widget.json", manifest);
    for (const auto& [name, content] : files)
        TestSupport::writeFile(dir / name, content);
    return dir;
}

inline std::vector<std::uint8_t> readBytes(const fs::path& path) {
    std::string text = TestSupport::readFile(path);
    return {text.begin(), text.end()};
}

inline void writeBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    TestSupport::writeFile(path, std::string(bytes.begin(), bytes.end()));
}

// The exact outcome of one run.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

inline void expectOutcome(const RunResult& result, const Outcome& expected) {
    EXPECT_EQ(result.status, expected.status);
    EXPECT_EQ(result.out, expected.out);
    EXPECT_EQ(result.err, expected.err);
}

// The three lines of a successful seal that wrote `file`; the byte count is
// the size of the file on disk.
inline std::string sealedLines(const std::string& name, const fs::path& file,
                               const std::string& advert = "id=clock title=Clock type=web") {
    std::error_code ec;
    auto size = fs::file_size(file, ec);
    return "sealed " + name + " → " + file.string() + "\nadvert: " + advert +
           "\nbytes: " + (ec ? std::string("<no file>") : std::to_string(size)) + "\n";
}

// Seals a clock widget made in the sandbox's working directory into
// work/clock.qwgt and returns that path.
inline fs::path sealClock(const Sandbox& box) {
    makeWidget(box.work() / "clock", clockManifest,
               {{"render.html", "<html>clock</html>\n"}, {"data.json", "{\"t\": 1}\n"}});
    RunResult result = box.run({"seal", "./clock"});
    EXPECT_EQ(result.status, 0) << result.err;
    return box.work() / "clock.qwgt";
}

// A share file's parts, as offsets into its bytes.
inline std::uint32_t headerLength(const std::vector<std::uint8_t>& file) {
    return std::uint32_t{file[8]} << 24 | std::uint32_t{file[9]} << 16 |
           std::uint32_t{file[10]} << 8 | file[11];
}

// The same share file with its header replaced by `header` (the payload untouched).
inline std::vector<std::uint8_t> withHeader(const std::vector<std::uint8_t>& file,
                                            const std::string& header) {
    std::vector<std::uint8_t> out(file.begin(), file.begin() + 8);
    auto length = static_cast<std::uint32_t>(header.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(length >> shift));
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), file.begin() + 12 + headerLength(file), file.end());
    return out;
}

} // namespace SealCli
