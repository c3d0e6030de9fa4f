/*
 * Builds and reads the share-file envelope: a 12-byte prefix of magic, version and header length,
 * the advert's JSON header, then the sealed payload. Both sides use big-endian 32-bit fields.
 * Parsing checks the prefix, bounds the header by the data's size, decodes it, and leaves the rest
 * as a view of the ciphertext.
 */
#include "Envelope.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace QuorlaWidgetPackage {

namespace {

void appendBigEndian(Bytes& out, std::uint32_t value) {
    // Most significant byte first: 0x00000107 becomes 00 00 01 07.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint32_t readBigEndian(std::span<const std::uint8_t> data, std::size_t offset) {
    // The caller must ensure four bytes exist from `offset`; headerLengthIn checks for the 12-byte
    // prefix before reading offsets 4 and 8.
    return std::uint32_t{data[offset]} << 24 | std::uint32_t{data[offset + 1]} << 16 |
           std::uint32_t{data[offset + 2]} << 8 | std::uint32_t{data[offset + 3]};
}

} // namespace

std::string encodeAdvert(const Advert& advert) {
    // ordered_json keeps insertion order, so the members come out as id, title, type.
    nlohmann::ordered_json object;
    object["id"] = advert.id;
    object["title"] = advert.title;
    object["type"] = advert.type;
    // Folder names on Linux need not be UTF-8; such bytes become U+FFFD.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Bytes envelopeHead(const Advert& advert) {
    std::string header = encodeAdvert(advert);
    Bytes out(std::begin(magic), std::end(magic));
    appendBigEndian(out, formatVersion);
    // The prefix announces the encoded header's byte length, after any replacement of non-UTF-8
    // bytes.
    appendBigEndian(out, static_cast<std::uint32_t>(header.size()));
    out.insert(out.end(), header.begin(), header.end());
    return out;
}

Bytes buildEnvelope(const Advert& advert, std::span<const std::uint8_t> ciphertext) {
    Bytes out = envelopeHead(advert);
    out.insert(out.end(), ciphertext.begin(), ciphertext.end());
    return out;
}

std::uint32_t headerLengthIn(std::span<const std::uint8_t> prefix) {
    if (prefix.size() < envelopePrefixSize)
        throw PackageError::truncatedEnvelope();
    if (!std::equal(std::begin(magic), std::end(magic), prefix.begin()))
        throw PackageError::badMagic();
    std::uint32_t version = readBigEndian(prefix, 4);
    if (version != formatVersion)
        throw PackageError::unsupportedVersion(version);
    return readBigEndian(prefix, 8);
}

ParsedEnvelope parseEnvelope(std::span<const std::uint8_t> data) {
    // Held in 64 bits, so the sum below cannot wrap even for the largest announced length.
    std::uint64_t headerLength = headerLengthIn(data);
    if (data.size() < envelopePrefixSize + headerLength)
        throw PackageError::truncatedEnvelope();
    ParsedEnvelope parsed;
    parsed.version = formatVersion;
    // An empty header leaves the advert absent without decoding anything.
    if (headerLength > 0)
        parsed.advert = decodeAdvert(data.subspan(envelopePrefixSize, headerLength));
    parsed.ciphertext = data.subspan(envelopePrefixSize + headerLength);
    // A header with no payload bytes after it counts as truncated.
    if (parsed.ciphertext.empty())
        throw PackageError::truncatedEnvelope();
    return parsed;
}

std::optional<Advert> peekAdvert(const Bytes& data) {
    // Throws as parseEnvelope does; a header that is not an advert gives an absent result rather
    // than an error.
    return parseEnvelope(data).advert;
}

} // namespace QuorlaWidgetPackage
