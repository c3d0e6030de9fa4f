/*
 * Seals and opens payloads with libsodium's IETF ChaCha20-Poly1305 in detached mode, keeping
 * nonce, ciphertext and tag next to each other in one buffer. Each call builds its own PayloadKey
 * by hashing the passphrase and wipes it on return; libsodium is initialised when the first key is
 * made.
 */
#include "Cipher.h"

#include <sodium.h>

#include <stdexcept>
#include <string_view>

namespace QuorlaWidgetPackage {

namespace {

constexpr std::string_view passphrase = "mr.vsrkhkjgb.gtebwm.wpwc.c5.zdiwcyrjc-epv";

void initSodium() {
    // The function-local static runs sodium_init once; a failed result is kept and throws again
    // for every later key.
    static const int ready = sodium_init();
    if (ready < 0)
        throw std::runtime_error("the cryptography library could not be initialised");
}

} // namespace

PayloadKey::PayloadKey() {
    initSodium();
    crypto_hash_sha256(bytes_.data(), reinterpret_cast<const unsigned char*>(passphrase.data()),
                       passphrase.size());
}

PayloadKey::~PayloadKey() {
    sodium_memzero(bytes_.data(), bytes_.size());
}

void appendSealedPayload(Bytes& out, std::span<const std::uint8_t> archive) {
    PayloadKey key;
    std::size_t start = out.size();
    // Grows `out` by 28 bytes beyond the archive: a 100-byte archive appended at 40 ends at 168,
    // nonce 40 to 51, ciphertext 52 to 151, tag 152 to 167.
    out.resize(start + sealOverhead + archive.size());
    unsigned char* nonce = out.data() + start;
    unsigned char* cipher = nonce + nonceSize;
    unsigned char* tag = cipher + archive.size();
    randombytes_buf(nonce, nonceSize);
    unsigned long long tagLength = 0;
    // An archive above the cipher's message limit is refused before anything is encrypted.
    if (archive.size() > crypto_aead_chacha20poly1305_ietf_MESSAGEBYTES_MAX ||
        crypto_aead_chacha20poly1305_ietf_encrypt_detached(cipher, tag, &tagLength, archive.data(),
                                                           archive.size(), nullptr, 0, nullptr,
                                                           nonce, key.bytes().data()) != 0)
        throw PackageError::encryptFailed();
}

void sealPayloadInPlace(Bytes& out, std::size_t nonceAt) {
    PayloadKey key;
    // The plaintext runs from just after the nonce to the current end, so the caller must already
    // have written it there; the tag goes just past it.
    std::size_t length = out.size() - nonceAt - nonceSize;
    out.resize(out.size() + tagSize);
    unsigned char* nonce = out.data() + nonceAt;
    unsigned char* text = nonce + nonceSize;
    randombytes_buf(nonce, nonceSize);
    unsigned long long tagLength = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt_detached(text, text + length, &tagLength, text,
                                                       length, nullptr, 0, nullptr, nonce,
                                                       key.bytes().data());
}

std::span<std::uint8_t> openPayloadInPlace(std::span<std::uint8_t> sealed) {
    if (sealed.size() < sealOverhead)
        throw PackageError::decryptFailed();
    PayloadKey key;
    unsigned char* nonce = sealed.data();
    unsigned char* text = nonce + nonceSize;
    // Everything between the nonce and the last 16 bytes is ciphertext, so exactly 28 bytes open
    // to an empty archive.
    std::size_t length = sealed.size() - sealOverhead;
    const unsigned char* tag = text + length;
    // The plaintext is only written once the tag has verified.
    if (crypto_aead_chacha20poly1305_ietf_decrypt_detached(
            text, nullptr, text, length, tag, nullptr, 0, nonce, key.bytes().data()) != 0)
        throw PackageError::decryptFailed();
    // The result is a view into `sealed` and lives only as long as that buffer.
    return sealed.subspan(nonceSize, length);
}

Bytes openPayload(std::span<const std::uint8_t> sealed) {
    // Works on a private copy, so the caller's bytes stay sealed, and copies the archive out of
    // it.
    Bytes copy(sealed.begin(), sealed.end());
    auto archive = openPayloadInPlace(copy);
    return Bytes(archive.begin(), archive.end());
}

} // namespace QuorlaWidgetPackage
