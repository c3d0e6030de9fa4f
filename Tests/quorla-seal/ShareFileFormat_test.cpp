// A share file written by quorla-seal, checked byte by byte against a second,
// independent reading of the format: OpenSSL derives the key and opens the
// payload, the system tar lists and reads the archive.
#include "SealCli.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <memory>
#include <optional>

namespace {

using namespace SealCli;
using Bytes = std::vector<std::uint8_t>;

// SetUp hashes exactly these bytes and compares the digest with a fixed hex string, so this text
// and that expected digest can only change together.
const std::string passphrase = "mr.vsrkhkjgb.gtebwm.wpwc.c5.zdiwcyrjc-epv";

// Returns the raw digest trimmed to the length OpenSSL reports. On failure it returns an empty
// vector, which then fails the hex comparison in SetUp instead of passing a bad key on.
Bytes sha256(const std::string& text) {
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        return {};
    digest.resize(length);
    return digest;
}

// Opens a combined sealed box (nonce, ciphertext, tag) with ChaCha20-Poly1305
// and no associated data; nothing when the tag does not verify.
std::optional<Bytes> openWithOpenSSL(const Bytes& key, const Bytes& sealed) {
    // A box needs at least 12 nonce bytes and 16 tag bytes, and ChaCha20-Poly1305 takes a 32-byte
    // key. Anything else is refused before OpenSSL is called.
    if (key.size() != 32 || sealed.size() < 28)
        return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        &EVP_CIPHER_CTX_free);
    const std::uint8_t* nonce = sealed.data();
    const std::uint8_t* cipher = nonce + 12;
    // The ciphertext is whatever lies between the nonce and the tag. For example, a 100-byte box
    // holds 100 − 28 = 72 bytes of ciphertext.
    const int length = static_cast<int>(sealed.size() - 28);
    Bytes tag(sealed.end() - 16, sealed.end());
    // The 16 spare bytes give EVP_DecryptFinal_ex room to write at plain.data() + written. The
    // buffer is trimmed to the real length afterwards.
    Bytes plain(static_cast<std::size_t>(length) + 16);
    int written = 0, last = 0;
    // The steps run in a fixed order: the nonce length is set before the key and nonce are loaded,
    // and the expected tag is handed over before Final, which is where the tag is checked. Any
    // failing step, a wrong tag included, yields nullopt.
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1 ||
        EVP_DecryptUpdate(ctx.get(), plain.data(), &written, cipher, length) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, 16, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), plain.data() + written, &last) != 1)
        return std::nullopt;
    // For this stream cipher, written + last equals the ciphertext length, so the result is
    // exactly as long as the ciphertext.
    plain.resize(static_cast<std::size_t>(written + last));
    return plain;
}

// Produces lowercase hex, high nibble first, two characters per byte. For example, 0x2B gives
// "2b".
std::string hex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

// Each test gets its own Sandbox holding a freshly sealed clock.qwgt and the key derived from the
// passphrase.
class ShareFileFormat : public ::testing::Test {
  protected:
    void SetUp() override {
        // The widget mixes top-level files that the listing below expects to be dropped
        // (data.json, last-run.log, .secret) with look-alikes under assets/ that are expected to
        // travel.
        makeWidget(box.work() / "clock", clockManifest,
                   {{"render.html", "<html>clock</html>\n"},
                    {"preview.png", "not really a png"},
                    {"data.json", "{\"t\": 1}\n"},
                    {"last-run.log", "ran\n"},
                    {".secret", "hidden\n"},
                    {"assets/.DS_Store", "kept below the top\n"},
                    {"assets/data.json", "{}\n"}});
        // The manifest is read before sealing so a later test can show that sealing left it
        // byte-for-byte unchanged.
        source = TestSupport::readFile(box.work() / "clock/widget.json");
        RunResult result = box.run({"seal", "./clock"});
        ASSERT_EQ(result.status, 0) << result.err;
        file = readBytes(box.work() / "clock.qwgt");
        // 55 is the 12-byte prefix plus the 43-byte header (0x2B). 28 is the smallest box: a
        // 12-byte nonce and a 16-byte tag.
        ASSERT_GE(file.size(), 55u + 28u);
        // The key is the SHA-256 of the 41-byte passphrase (the digest as
        // coreutils' sha256sum prints it).
        key = sha256(passphrase);
        ASSERT_EQ(hex(key), "6517282285dc353e91c728623b30be4acac8fc0081b22ad3f833d10f6dcd2eaa");
    }

    // Runs tar on `archive` (written to a scratch file) with `args` first.
    RunResult tar(const Bytes& archive, const std::vector<std::string>& args) {
        // Every call overwrites the same scratch file, so each call lists or reads only the
        // archive it was given.
        fs::path path = scratch.path() / "payload.tgz";
        writeBytes(path, archive);
        std::vector<std::string> all = args;
        // The path is inserted after the first word, because it must follow the option cluster
        // that ends in f. For example, {"-xzOf", "clock/widget.json"} becomes tar -xzOf <path>
        // clock/widget.json. args must not be empty.
        all.insert(all.begin() + 1, path.string());
        return TestSupport::runProgram("/usr/bin/tar", all, scratch.path(), {});
    }

    // box holds the sealed file, scratch holds tar's input, source is the manifest as it was
    // before sealing, and file and key are filled by SetUp.
    Sandbox box;
    TestSupport::ScratchDir scratch;
    std::string source;
    Bytes file, key;
};

// The prefix is the magic, then a 4-byte big-endian version 1, then a 4-byte big-endian header
// length of 0x2B = 43. The header that follows is 43 bytes of compact JSON, so the payload starts
// at 12 + 43 = 55.
TEST_F(ShareFileFormat, EnvelopeBytesAreAsSpecified) {
    const Bytes prefix{'Q', 'W', 'G', 'T', 0, 0, 0, 1, 0, 0, 0, 0x2B};
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 12), prefix);
    EXPECT_EQ(std::string(file.begin() + 12, file.begin() + 55),
              R"({"id":"clock","title":"Clock","type":"web"})");
}

TEST_F(ShareFileFormat, PayloadOpensWithOpenSSLToTheRewrittenWidget) {
    // Everything after the header is the sealed box: the nonce, then the ciphertext, then the tag.
    const Bytes sealed(file.begin() + 55, file.end());
    std::optional<Bytes> archive = openWithOpenSSL(key, sealed);
    ASSERT_TRUE(archive.has_value()) << "OpenSSL rejected the payload";
    // The plaintext is exactly 28 bytes shorter than the box, so the box holds nothing beyond the
    // nonce, the ciphertext and the tag.
    EXPECT_EQ(archive->size() + 28, sealed.size());
    ASSERT_GE(archive->size(), 2u);
    // 0x1f 0x8b is the gzip magic number, so the payload is a gzip stream that tar -z can read.
    EXPECT_EQ((*archive)[0], 0x1f);
    EXPECT_EQ((*archive)[1], 0x8b);

    RunResult listing = tar(*archive, {"-tzf"});
    ASSERT_EQ(listing.status, 0) << listing.err;
    std::vector<std::string> members;
    std::istringstream lines(listing.out);
    // Every member has to sit under the single top folder clock/.
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(line.starts_with("clock/")) << line;
        members.push_back(line);
    }
    // The list is sorted so the comparison does not depend on the order tar lists members in.
    std::sort(members.begin(), members.end());
    // Top-level run-time and hidden files stay home; deeper ones travel.
    EXPECT_EQ(members,
              (std::vector<std::string>{"clock/", "clock/assets/", "clock/assets/.DS_Store",
                                        "clock/assets/data.json", "clock/preview.png",
                                        "clock/render.html", "clock/widget.json"}));

    // -O sends the extracted member to standard output, so the packed manifest is read without
    // writing anything to disk.
    RunResult manifestText = tar(*archive, {"-xzOf", "clock/widget.json"});
    ASSERT_EQ(manifestText.status, 0) << manifestText.err;
    nlohmann::json manifest = nlohmann::json::parse(manifestText.out);
    // The packed manifest has a frame, no screen and onQuorla set to true. The size check below
    // ensures no other member was added.
    EXPECT_EQ(manifest["frame"],
              nlohmann::json::parse(R"({"x": 40, "y": 400, "width": 300, "height": 150})"));
    EXPECT_FALSE(manifest.contains("screen"));
    EXPECT_EQ(manifest["onQuorla"], true);
    EXPECT_EQ(manifest["id"], "clock");
    EXPECT_EQ(manifest["title"], "Clock");
    EXPECT_EQ(manifest["type"], "web");
    EXPECT_EQ(manifest["interaction"], "passive");
    EXPECT_EQ(manifest.size(), 6u);
    // The source manifest is untouched.
    EXPECT_EQ(TestSupport::readFile(box.work() / "clock/widget.json"), source);
}

TEST_F(ShareFileFormat, OneFlippedPayloadByteFailsBothOpeners) {
    // Three bytes are damaged: the first nonce byte at 55, one in the middle, and the last tag
    // byte. Because the file is at least 83 bytes, the middle offset size/2 + 28 always lands past
    // 55.
    for (std::size_t at : {std::size_t{55}, file.size() / 2 + 28, file.size() - 1}) {
        SCOPED_TRACE("byte " + std::to_string(at));
        Bytes damaged = file;
        // XOR with 0x80 flips only the high bit of one byte.
        damaged[at] ^= 0x80;
        EXPECT_FALSE(openWithOpenSSL(key, Bytes(damaged.begin() + 55, damaged.end())).has_value());
        writeBytes(box.work() / "damaged.qwgt", damaged);
        expectOutcome(box.run({"unseal", "damaged.qwgt"}),
                      {1, "", "error: Failed to decrypt .qwgt payload\n"});
        // A failed unseal must leave the store folder uncreated.
        EXPECT_FALSE(fs::exists(box.store()));
    }
    // The same file undamaged opens with the program too.
    RunResult result = box.run({"unseal", "clock.qwgt"});
    EXPECT_EQ(result.status, 0) << result.err;
}

TEST_F(ShareFileFormat, EachSealDrawsAFreshNonce) {
    RunResult again = box.run({"seal", "./clock", "-o", "again.qwgt"});
    ASSERT_EQ(again.status, 0) << again.err;
    Bytes second = readBytes(box.work() / "again.qwgt");
    ASSERT_GE(second.size(), 55u + 28u);
    // The prefix and the header of the two seals are identical.
    EXPECT_EQ(Bytes(second.begin(), second.begin() + 55), Bytes(file.begin(), file.begin() + 55));
    // Bytes 55 to 66 are the nonce; two seals of the same widget must not share one.
    EXPECT_NE(Bytes(second.begin() + 55, second.begin() + 67),
              Bytes(file.begin() + 55, file.begin() + 67));
    // The second seal must still open with the same key.
    EXPECT_TRUE(openWithOpenSSL(key, Bytes(second.begin() + 55, second.end())).has_value());
}

} // namespace
