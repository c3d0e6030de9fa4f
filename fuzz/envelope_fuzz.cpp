// Arbitrary bytes as a share file: the envelope parser and peekAdvert must
// either fail with their own error or describe the file consistently, and
// the payload must never open unless it was sealed with the key.
#include "FuzzCheck.h"

#include "Cipher.h"
#include "Envelope.h"
#include "WidgetPackage.h"

#include <cstdint>
#include <span>

using namespace QuorlaWidgetPackage;

namespace {

bool isEnvelopeError(const PackageError& error) {
    return error.code() == PackageError::Code::truncatedEnvelope ||
           error.code() == PackageError::Code::badMagic ||
           error.code() == PackageError::Code::unsupportedVersion;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes file(data, data + size);
    ParsedEnvelope parsed;
    try {
        parsed = parseEnvelope(file);
    } catch (const PackageError& error) {
        FUZZ_CHECK(isEnvelopeError(error), "parseEnvelope raised a non-envelope error");
        try {
            peekAdvert(file);
            FUZZ_CHECK(false, "peekAdvert accepted what parseEnvelope refused");
        } catch (const PackageError& again) {
            FUZZ_CHECK(again.code() == error.code(), "peekAdvert raised another error");
        }
        return 0;
    }

    // The payload is a non-empty tail of the file, right after the header.
    FUZZ_CHECK(parsed.version == formatVersion, "parsed a version other than 1");
    FUZZ_CHECK(!parsed.ciphertext.empty(), "empty payload accepted");
    FUZZ_CHECK(parsed.ciphertext.data() + parsed.ciphertext.size() == file.data() + file.size(),
               "payload does not run to the end of the file");
    FUZZ_CHECK(parsed.ciphertext.data() >= file.data() + envelopePrefixSize,
               "payload overlaps the envelope prefix");
    FUZZ_CHECK(peekAdvert(file) == parsed.advert, "peekAdvert differs from parseEnvelope");

    // A header that decoded is written back as one that decodes the same.
    if (parsed.advert) {
        Bytes rebuilt = buildEnvelope(*parsed.advert, parsed.ciphertext);
        ParsedEnvelope again = parseEnvelope(rebuilt);
        FUZZ_CHECK(again.advert == parsed.advert, "advert does not survive a rebuild");
        FUZZ_CHECK(std::equal(again.ciphertext.begin(), again.ciphertext.end(),
                              parsed.ciphertext.begin(), parsed.ciphertext.end()),
                   "payload does not survive a rebuild");
    }

    // Opening either yields the archive (28 bytes shorter) or decryptFailed.
    try {
        Bytes archive = openPayload(parsed.ciphertext);
        FUZZ_CHECK(archive.size() + sealOverhead == parsed.ciphertext.size(),
                   "opened payload has the wrong size");
    } catch (const PackageError& error) {
        FUZZ_CHECK(error.code() == PackageError::Code::decryptFailed,
                   "openPayload raised another error");
    }
    return 0;
}
