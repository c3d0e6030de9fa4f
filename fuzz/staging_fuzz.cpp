// The staging rewrite of an arbitrary widget.json: it either fails with the
// parser's error or "root must be an object", or writes a manifest that
// differs from the source only in the members the rewrite owns.
#include "FuzzCheck.h"

#include "AtomicWrite.h"
#include "ReadFile.h"
#include "Staging.h"
#include "WidgetPackage.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace QuorlaWidgetPackage;
using nlohmann::json;
using QuorlaSystem::readFileBytes;
using QuorlaSystem::writeFileAtomically;

namespace {

// Set once in LLVMFuzzerInitialize and shared by every input: the widget "clock" lives in source,
// and each staging copy goes under stagingRoot.
fs::path base, source, stagingRoot;

// The size member the rewrite keeps: a number from the source frame, else the default.
json expectedSize(const json& root, const char* key, int fallback) {
    // A missing or non-object frame gives the fallback; a non-number size does too, so
    // {"frame":{"width":"9"}} yields 280.
    auto frame = root.find("frame");
    if (frame == root.end() || !frame->is_object())
        return fallback;
    auto member = frame->find(key);
    return member != frame->end() && member->is_number() ? *member : json(fallback);
}

// How deep arrays and objects nest in JSON text, the top level being 1.
int nestingDepth(const Bytes& text) {
    // depth may go below zero on unbalanced text, but deepest only ever rises, so `[{"a":"]"}]`
    // gives 2, as brackets inside strings are skipped.
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (std::uint8_t c : text) {
        if (inString) {
            // A backslash escapes only the next byte, so in `"a\\"` the second backslash ends the
            // escape and the following quote closes the string.
            escaped = !escaped && c == '\\';
            inString = escaped || c != '"';
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // mkdtemp rewrites the XXXXXX in place, which is why it is given the string's own buffer.
    std::string pattern = (fs::temp_directory_path() / "quorla-staging-fuzz-XXXXXX").string();
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr, "cannot make the scratch folder");
    base = pattern;
    source = base / "src" / "clock";
    stagingRoot = base / "staging";
    fs::create_directories(source);
    // A second file whose presence in the staging copy is checked after each rewrite.
    std::ofstream(source / "render.html") << "<p>x</p>";
    // Runs at process exit; the error_code form keeps a failed removal from throwing there.
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(base, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes manifest(data, data + size);
    writeFileAtomically(source / "widget.json", manifest, /*durable=*/false);

    json original;
    bool parses = true;
    try {
        // The parser's own verdict, compared below with how makeStagingCopy ends.
        original = json::parse(manifest.begin(), manifest.end());
    } catch (const json::exception&) {
        parses = false;
    }

    fs::path staged;
    try {
        staged = makeStagingCopy(source, "clock", stagingRoot);
        // Getting here means staging succeeded, which is only allowed for an object nested at most
        // 512 deep.
        FUZZ_CHECK(parses && original.is_object(), "staged a manifest that is not an object");
        FUZZ_CHECK(nestingDepth(manifest) <= 512, "staged a manifest nested too deeply");
    } catch (const json::exception&) {
        FUZZ_CHECK(!parses, "rejected a manifest that parses");
    } catch (const PackageError& error) {
        FUZZ_CHECK(error.code() == PackageError::Code::invalidManifest && parses &&
                       (!original.is_object() || nestingDepth(manifest) > 512),
                   "unexpected package error");
    }

    // staged stays empty whenever makeStagingCopy threw, so the rewrite checks run only on
    // success.
    if (!staged.empty()) {
        Bytes written = readFileBytes(staged / "widget.json", {.limit = UINT64_MAX});
        json rewritten = json::parse(written.begin(), written.end()); // must parse
        FUZZ_CHECK(rewritten.is_object(), "rewritten manifest is not an object");
        // The rewrite may only replace frame with a fixed position and the source's numeric sizes,
        // drop screen and set onQuorla; every other member must match the source exactly.
        json expected = original;
        expected["frame"] = json{{"x", 40},
                                 {"y", 400},
                                 {"width", expectedSize(original, "width", 280)},
                                 {"height", expectedSize(original, "height", 160)}};
        expected.erase("screen");
        expected["onQuorla"] = true;
        FUZZ_CHECK(rewritten == expected, "rewritten manifest differs beyond the rewrite");
        FUZZ_CHECK(fs::exists(staged / "render.html"), "staging copy lost a file");

        try {
            // readAdvert must succeed exactly when the manifest has a string type, and must then
            // carry that type.
            Advert advert = readAdvert(staged / "widget.json", "clock");
            FUZZ_CHECK(advert.id == "clock" && !advert.title.empty(), "advert id or title wrong");
            FUZZ_CHECK(expected.contains("type") && expected["type"].is_string() &&
                           advert.type == expected["type"].get<std::string>(),
                       "advert type wrong");
        } catch (const PackageError& error) {
            FUZZ_CHECK(error.code() == PackageError::Code::invalidManifest &&
                           !(expected.contains("type") && expected["type"].is_string()),
                       "advert refused a manifest with a string type");
        }
    }
    // Clears the staging copy so that the next input starts from an empty staging root.
    fs::remove_all(stagingRoot);
    return 0;
}
