// Arbitrary bytes as widget.json for the checker: decoding either fails with
// a ManifestError or gives a manifest that encodes and decodes back to
// itself, and the checks give a verdict; every report text (the warnings
// about unknown members included) is printable UTF-8.
#include "FuzzCheck.h"

#include "CommandOutput.h"
#include "Manifest.h"
#include "ManifestChecks.h"
#include "ManifestTypos.h"
#include "Unicode.h"

#include <cstdint>
#include <string>
#include <string_view>

using namespace QuorlaTest;
using QuorlaText::isUTF8;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const std::string& warning : unknownMemberWarnings(bytes))
        FUZZ_CHECK(isUTF8(warning) && !holdsControlCharacter(warning), "bad warning line");
    Manifest manifest;
    try {
        manifest = decodeManifest(bytes);
    } catch (const ManifestError& error) {
        FUZZ_CHECK(isUTF8(error.what()), "decoding error is not UTF-8");
        FUZZ_CHECK(!holdsControlCharacter(error.what()),
                   "decoding error holds a control character");
        return 0;
    }

    const std::string encoded = encodeManifest(manifest);
    std::string again;
    try {
        again = encodeManifest(decodeManifest(encoded));
    } catch (const ManifestError&) {
        FUZZ_CHECK(false, "an encoded manifest does not decode");
    }
    FUZZ_CHECK(again == encoded, "encoding does not survive a round trip");

    const ManifestVerdict verdict = checkManifest(manifest);
    FUZZ_CHECK(verdict.failure.has_value() != !verdict.lines.empty(),
               "a verdict needs either a failure or report lines");
    if (verdict.failure) {
        FUZZ_CHECK(isUTF8(*verdict.failure), "failure line is not UTF-8");
        FUZZ_CHECK(verdict.failure->ends_with(" ✗"), "failure line without its mark");
        FUZZ_CHECK(!holdsControlCharacter(*verdict.failure),
                   "failure line holds a control character");
    }
    for (const std::string& line : verdict.lines)
        FUZZ_CHECK(isUTF8(line) && !holdsControlCharacter(line), "bad report line");
    return 0;
}
