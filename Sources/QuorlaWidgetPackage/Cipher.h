// The payload cipher: ChaCha20-Poly1305 (RFC 8439) under the built-in key.
// A sealed payload is nonce (12 bytes) || ciphertext || tag (16 bytes).
#pragma once

#include "WidgetPackage.h"

#include <sodium.h>

#include <array>
#include <span>

namespace QuorlaWidgetPackage {

inline constexpr std::size_t nonceSize = crypto_aead_chacha20poly1305_IETF_NPUBBYTES;
inline constexpr std::size_t tagSize = crypto_aead_chacha20poly1305_IETF_ABYTES;
inline constexpr std::size_t sealOverhead = nonceSize + tagSize;

// The key every copy of the program shares: SHA-256 of the built-in
// passphrase. Wiped from memory when it goes out of scope.
class PayloadKey {
  public:
    PayloadKey();
    ~PayloadKey();
    PayloadKey(const PayloadKey&) = delete;
    PayloadKey& operator=(const PayloadKey&) = delete;
    const std::array<std::uint8_t, 32>& bytes() const { return bytes_; }

  private:
    std::array<std::uint8_t, 32> bytes_;
};

// Seals `archive` with a fresh random nonce and appends the sealed payload
// (archive size + 28 bytes) to `out`.
void appendSealedPayload(Bytes& out, std::span<const std::uint8_t> archive);

// Seals in place the archive that follows `nonceAt` + nonceSize in `out`,
// writing the nonce at `nonceAt` and appending the tag.
void sealPayloadInPlace(Bytes& out, std::size_t nonceAt);

// Opens a sealed payload. Throws PackageError::decryptFailed when it is
// shorter than 28 bytes or does not authenticate.
Bytes openPayload(std::span<const std::uint8_t> sealed);

// As openPayload, decrypting in place: the archive is the returned part of
// `sealed` (between the nonce and the tag).
std::span<std::uint8_t> openPayloadInPlace(std::span<std::uint8_t> sealed);

} // namespace QuorlaWidgetPackage
