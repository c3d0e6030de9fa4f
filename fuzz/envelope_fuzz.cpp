// Arbitrary bytes as a share file: the envelope parser and peekAdvert must
// either fail with their own error or describe the file consistently, and
// the payload must never open unless it was sealed with the key. The reader
// that takes only the prefix and header from a file must agree with them,
// both on a regular file and on a pipe.
#include "FuzzCheck.h"

#include "Cipher.h"
#include "Envelope.h"
#include "WidgetPackage.h"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <span>
#include <string>
#include <thread>
#include <variant>

using namespace QuorlaWidgetPackage;

namespace {

using PeekOutcome = std::variant<PackageError::Code, std::optional<Advert>>;

PeekOutcome peekOutcome(const auto& source) {
    try {
        return peekAdvert(source);
    } catch (const PackageError& error) {
        return error.code();
    }
}

std::string procPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

void writeAll(int fd, const Bytes& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // the reader has stopped: it needs no more
        done += static_cast<std::size_t>(n);
    }
}

// The file on a memory file: a regular file whose size the reader sees.
PeekOutcome peekRegularFile(const Bytes& file) {
    int fd = memfd_create("envelope", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0, "memfd_create failed");
    writeAll(fd, file);
    PeekOutcome outcome = peekOutcome(std::filesystem::path(procPath(fd)));
    close(fd);
    return outcome;
}

// The file through a pipe, written while the reader reads: it has to find
// the end by reading, and may stop before the writer is done.
PeekOutcome peekPipe(const Bytes& file) {
    int ends[2];
    FUZZ_CHECK(pipe2(ends, O_CLOEXEC) == 0, "pipe2 failed");
    PeekOutcome outcome;
    std::thread reader([&] {
        try {
            outcome = peekAdvert(ends[0], "pipe");
        } catch (const PackageError& error) {
            outcome = error.code();
        }
        close(ends[0]);
    });
    writeAll(ends[1], file);
    close(ends[1]);
    reader.join();
    return outcome;
}

// What the header decoder must agree with: the header parsed as a whole
// document, then its three members read.
std::optional<Advert> advertOfDocument(std::span<const std::uint8_t> header) {
    auto object = nlohmann::json::parse(header.begin(), header.end(), nullptr, false);
    if (!object.is_object())
        return std::nullopt;
    Advert advert;
    for (auto [key, field] : {std::pair{"id", &advert.id}, std::pair{"title", &advert.title},
                              std::pair{"type", &advert.type}}) {
        auto member = object.find(key);
        if (member == object.end() || !member->is_string())
            return std::nullopt;
        *field = member->get<std::string>();
    }
    return advert;
}

bool isEnvelopeError(const PackageError& error) {
    return error.code() == PackageError::Code::truncatedEnvelope ||
           error.code() == PackageError::Code::badMagic ||
           error.code() == PackageError::Code::unsupportedVersion;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A reader that stops early must not kill the writer of its pipe.
    std::signal(SIGPIPE, SIG_IGN);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes file(data, data + size);
    FUZZ_CHECK(decodeAdvert(file) == advertOfDocument(file),
               "decodeAdvert differs from the header read as a document");
    const PeekOutcome inMemory = peekOutcome(file);
    FUZZ_CHECK(peekRegularFile(file) == inMemory, "peekAdvert(file) differs on a regular file");
    FUZZ_CHECK(peekPipe(file) == inMemory, "peekAdvert(file) differs on a pipe");

    ParsedEnvelope parsed;
    try {
        parsed = parseEnvelope(file);
    } catch (const PackageError& error) {
        FUZZ_CHECK(isEnvelopeError(error), "parseEnvelope raised a non-envelope error");
        FUZZ_CHECK(inMemory == PeekOutcome(error.code()),
                   "peekAdvert did not raise what parseEnvelope raised");
        return 0;
    }

    // The payload is a non-empty tail of the file, right after the header.
    FUZZ_CHECK(parsed.version == formatVersion, "parsed a version other than 1");
    FUZZ_CHECK(!parsed.ciphertext.empty(), "empty payload accepted");
    FUZZ_CHECK(parsed.ciphertext.data() + parsed.ciphertext.size() == file.data() + file.size(),
               "payload does not run to the end of the file");
    FUZZ_CHECK(parsed.ciphertext.data() >= file.data() + envelopePrefixSize,
               "payload overlaps the envelope prefix");
    FUZZ_CHECK(inMemory == PeekOutcome(parsed.advert), "peekAdvert differs from parseEnvelope");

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
