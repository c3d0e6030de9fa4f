/*
 * Tests for the .qwgt envelope, its advert header, package error texts and payload sealing. The
 * envelope is the magic "QWGT", a big-endian 32-bit version (only 1 is accepted), a big-endian
 * 32-bit header length L, L bytes of JSON advert, then a payload that must not be empty.
 * parseOutcome checks that peeking at the same bytes gives the same result from memory, from a
 * file and from a pipe. The Cipher tests pin a fixed 28-byte sealing overhead and show that any
 * damaged byte is refused.
 */
#include "PackageFixture.h"

#include <unistd.h>

#include <optional>

using namespace QuorlaWidgetPackage;

namespace {

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

std::string be32(std::uint32_t v) {
    // Most significant byte first: be32(43) gives the bytes 00 00 00 2B.
    return {char(v >> 24), char(v >> 16 & 0xFF), char(v >> 8 & 0xFF), char(v & 0xFF)};
}

// The outcome of peeking, as text: the error's description, or the advert.
template <typename Peek> std::string peekOutcome(Peek peek) {
    // Only PackageError becomes text; any other exception escapes and fails the test.
    try {
        std::optional<Advert> advert = peek();
        // A present advert prints as "advert id/title/type"; no advert prints as "no advert".
        return advert ? "advert " + advert->id + "/" + advert->title + "/" + advert->type
                      : "no advert";
    } catch (const PackageError& e) {
        return e.what();
    }
}

// The same file peeked in memory, from a file on disk and from a pipe, which
// gives no size and is read to its end.
std::string parseOutcome(const std::string& file) {
    std::string inMemory = peekOutcome([&] { return peekAdvert(bytesOf(file)); });

    TestSupport::ScratchDir dir;
    TestSupport::writeFile(dir.path() / "f.qwgt", file);
    std::string onDisk = peekOutcome([&] { return peekAdvert(dir.path() / "f.qwgt"); });

    int ends[2];
    // The whole file is written before anything reads, which blocks if the file is larger than the
    // pipe can hold; the table's files are a few dozen bytes.
    if (pipe(ends) != 0 || write(ends[1], file.data(), file.size()) != ssize_t(file.size()))
        return "cannot fill a pipe";
    // Closing the write end first gives the reader end-of-file, so reading the pipe to its end
    // stops.
    close(ends[1]);
    std::string fromPipe = peekOutcome([&] { return peekAdvert(ends[0], "pipe"); });
    close(ends[0]);

    // On any mismatch, all three outcomes are returned so the failing source shows in the message.
    if (onDisk != inMemory || fromPipe != inMemory)
        return "in memory: " + inMemory + ", on disk: " + onDisk + ", from a pipe: " + fromPipe;
    return inMemory;
}

TEST(Envelope, ParsingTable) {
    const std::string head = "QWGT" + be32(1);
    const std::string clock = R"({"id":"clock","title":"Clock","type":"web"})";
    // Prefixes the magic, version 1 and the JSON's length, leaving the payload to the caller.
    auto withHeader = [&](const std::string& json) { return head + be32(json.size()) + json; };
    struct Case {
        const char* name;
        std::string file;
        std::string expected;
    } cases[] = {
        {"empty file", "", "Truncated .qwgt envelope"},
        {"three magic bytes", "QWG", "Truncated .qwgt envelope"},
        {"eleven bytes", head + std::string(3, '\0'), "Truncated .qwgt envelope"},
        {"bad magic", "QWGX" + be32(1) + be32(0) + "p", "Not a .qwgt file (bad magic)"},
        {"version 2", "QWGT" + be32(2) + be32(0) + "p", "Unsupported .qwgt version 2"},
        {"version 1 little-endian", "QWGT" + be32(0x01000000) + be32(0) + "p",
         "Unsupported .qwgt version 16777216"},
        {"largest version", "QWGT" + be32(0xFFFFFFFF) + be32(0) + "p",
         "Unsupported .qwgt version 4294967295"},
        {"twelve bytes, no payload", head + be32(0), "Truncated .qwgt envelope"},
        {"header runs past the end", head + be32(44) + clock, "Truncated .qwgt envelope"},
        {"huge header length", head + be32(0xFFFFFFFF) + "x", "Truncated .qwgt envelope"},
        {"header but no payload", head + be32(43) + clock, "Truncated .qwgt envelope"},
        {"empty header", head + be32(0) + "p", "no advert"},
        {"header {}", head + be32(2) + "{}p", "no advert"},
        {"header not JSON", head + be32(3) + "abcp", "no advert"},
        {"header id a number", withHeader(R"({"id":1,"title":"T","type":"web"})") + "p",
         "no advert"},
        {"header without type", withHeader(R"({"id":"a","title":"T"})") + "p", "no advert"},
        {"header an array", withHeader(R"(["a","T","t"])") + "p", "no advert"},
        {"header with extra member",
         withHeader(R"({"type":"t","x":[],"title":"T","id":"a"})") + "p", "advert a/T/t"},
        {"clock", head + be32(43) + clock + "p", "advert clock/Clock/web"},
        // Of a repeated member the last counts; members of inner objects
        // are not the advert's.
        {"id repeated, last a number",
         withHeader(R"({"id":"a","title":"T","type":"t","id":5})") + "p", "no advert"},
        {"id repeated, last a string",
         withHeader(R"({"id":[],"title":"T","type":"t","id":"b"})") + "p", "advert b/T/t"},
        {"id only inside an inner object",
         withHeader(R"({"x":{"id":"n"},"title":"T","type":"t"})") + "p", "no advert"},
        {"inner members do not replace outer ones",
         withHeader(R"({"id":"a","x":[{"id":"n"},{"title":1}],"title":"T","type":"t"})") + "p",
         "advert a/T/t"},
        {"white space around the object", withHeader(" \n" + clock + "\t ") + "p",
         "advert clock/Clock/web"},
        {"a second value after the object", withHeader(clock + "{}") + "p", "no advert"},
        {"a string that is not UTF-8",
         withHeader("{\"id\":\"a\xff\",\"title\":\"T\",\"type\":\"t\"}") + "p", "no advert"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseOutcome(c.file), c.expected) << c.name;
}

TEST(Envelope, PayloadStartsRightAfterTheHeader) {
    Bytes payload = bytesOf("sealed-bytes");
    // 55 = 4 magic + 4 version + 4 length + 43 JSON. The size check right after shows that
    // buildEnvelope appends the payload bytes unchanged.
    Bytes file = buildEnvelope({"clock", "Clock", "web"}, payload);
    std::string expectedHead =
        std::string("QWGT") + be32(1) + be32(43) + R"({"id":"clock","title":"Clock","type":"web"})";
    ASSERT_EQ(file.size(), 55 + payload.size());
    EXPECT_EQ(std::string(file.begin(), file.begin() + 55), expectedHead);
    auto parsed = parseEnvelope(file);
    EXPECT_EQ(parsed.version, 1u);
    EXPECT_EQ(Bytes(parsed.ciphertext.begin(), parsed.ciphertext.end()), payload);

    // L = 0: the payload starts at offset 12.
    Bytes bare = bytesOf("QWGT" + be32(1) + be32(0) + "xyz");
    auto parsedBare = parseEnvelope(bare);
    EXPECT_FALSE(parsedBare.advert.has_value());
    EXPECT_EQ(std::string(parsedBare.ciphertext.begin(), parsedBare.ciphertext.end()), "xyz");
}

TEST(Envelope, AdvertJSONRoundTripsAnyText) {
    // Quote, backslash, slash, non-ASCII text, control characters and an empty type must all
    // survive encoding and decoding.
    Advert odd{"a\"b\\c/d", "Tïtle\n\twith ☃", ""};
    std::string json = encodeAdvert(odd);
    EXPECT_EQ(decodeAdvert({reinterpret_cast<const std::uint8_t*>(json.data()), json.size()}), odd);
    // Members are written in the order id, title, type, with no white space.
    EXPECT_EQ(encodeAdvert({"clock", "Clock", "web"}),
              R"({"id":"clock","title":"Clock","type":"web"})");
}

TEST(PackageErrors, Descriptions) {
    EXPECT_STREQ(PackageError::notADirectory("/w/clock").what(), "Not a widget folder: /w/clock");
    EXPECT_STREQ(PackageError::missingManifest("/w/clock").what(),
                 "Missing widget.json in /w/clock");
    EXPECT_STREQ(PackageError::invalidManifest("missing type").what(),
                 "Invalid widget.json: missing type");
    // The detail is appended verbatim, trailing newline included.
    EXPECT_STREQ(PackageError::archiveFailed("x\n").what(), "Archive failed: x\n");
    EXPECT_STREQ(PackageError::extractFailed("y").what(), "Extract failed: y");
    EXPECT_STREQ(PackageError::decryptFailed().what(), "Failed to decrypt .qwgt payload");
    EXPECT_STREQ(PackageError::encryptFailed().what(), "Failed to encrypt .qwgt payload");
    EXPECT_STREQ(PackageError::emptyArchive().what(), "Archive contained no widget files");
    EXPECT_TRUE(excludedNames().contains(".DS_Store"));
    EXPECT_FALSE(excludedNames().contains("preview.png"));
    EXPECT_FALSE(excludedNames().contains("widget.json"));
    // The excluded set has exactly three names; the tests name only ".DS_Store" of them, and the
    // widget's own files are not in it.
    EXPECT_EQ(excludedNames().size(), 3u);
}

TEST(Cipher, SealingIsFreshEachTimeAndOpensBack) {
    Bytes archive = bytesOf("some archive bytes");
    Bytes first, second;
    appendSealedPayload(first, archive);
    appendSealedPayload(second, archive);
    // Sealing adds a fixed 28 bytes, whether the archive holds 18 bytes or none.
    EXPECT_EQ(first.size(), archive.size() + 28);
    // Two sealings of the same bytes differ, yet both open back to the original archive.
    EXPECT_NE(first, second);
    EXPECT_EQ(openPayload(first), archive);
    EXPECT_EQ(openPayload(second), archive);

    Bytes empty;
    appendSealedPayload(empty, Bytes{});
    EXPECT_EQ(empty.size(), 28u);
    EXPECT_TRUE(openPayload(empty).empty());
}

TEST(Cipher, DamageIsDetected) {
    Bytes sealed;
    appendSealedPayload(sealed, bytesOf("archive"));
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        Bytes damaged = sealed;
        // Flipping the low bit of every byte in turn, one at a time, must make opening fail.
        damaged[i] ^= 0x01;
        EXPECT_THROW(openPayload(damaged), PackageError) << "byte " << i;
    }
    // Any input shorter than the 28-byte overhead must fail with the decryptFailed code rather
    // than some other error.
    for (std::size_t n : {0, 1, 27}) {
        try {
            openPayload(Bytes(n, 0));
            ADD_FAILURE() << n << " bytes opened";
        } catch (const PackageError& e) {
            EXPECT_EQ(e.code(), PackageError::Code::decryptFailed);
        }
    }
}

} // namespace
