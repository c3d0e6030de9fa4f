// The share-file envelope: "QWGT", version, header length, header JSON, then
// the sealed payload. All integers are 32-bit big-endian.
#pragma once

#include "WidgetPackage.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace QuorlaWidgetPackage {

inline constexpr std::uint8_t magic[4] = {'Q', 'W', 'G', 'T'};
inline constexpr std::size_t envelopePrefixSize = 12; // magic, version, header length

struct ParsedEnvelope {
    std::uint32_t version = 0;
    std::optional<Advert> advert;
    std::span<const std::uint8_t> ciphertext; // the sealed payload, a view into the parsed buffer
};

// The advert as compact JSON with members id, title, type in that order.
std::string encodeAdvert(const Advert& advert);

// An advert from JSON bytes: an object with string members id, title and
// type (others ignored; of a repeated member the last counts). Absent for
// anything else.
std::optional<Advert> decodeAdvert(std::span<const std::uint8_t> json);

// Where bytes come from a piece at a time: fills the start of the buffer it
// is given and says how much it put there, 0 at the end. May throw.
using ByteSource = std::function<std::size_t(std::span<std::uint8_t>)>;

// As above, reading the JSON from `source` as far as it needs: to its end
// for an advert, only up to the first fault for anything else.
std::optional<Advert> decodeAdvert(const ByteSource& source);

// The envelope prefix and header for `advert`; the sealed payload follows it.
Bytes envelopeHead(const Advert& advert);

// The complete share file for `advert` and a sealed payload.
Bytes buildEnvelope(const Advert& advert, std::span<const std::uint8_t> ciphertext);

// Checks the fixed prefix of a share file (the first bytes of it, at most
// envelopePrefixSize are looked at) and returns the header length it
// announces. Throws PackageError truncatedEnvelope when fewer than
// envelopePrefixSize bytes are given, else badMagic or unsupportedVersion.
std::uint32_t headerLengthIn(std::span<const std::uint8_t> prefix);

// The advert of the share file open at `fd`, read from where it stands: only
// the prefix, the header and one byte of payload (peekAdvert(file) opens the
// file and calls this). `file` names it in read errors.
std::optional<Advert> peekAdvert(int fd, const std::filesystem::path& file);

// The share file at `file` read into memory, its envelope first: its prefix
// is checked (as peekAdvert checks it) before anything else is read, and a
// file larger than any widget's share file is refused without reading it
// whole. Throws PackageError, or filesystem_error naming the file.
Bytes readShareFile(const std::filesystem::path& file);

// Reads a share file held in memory. Throws PackageError truncatedEnvelope,
// badMagic or unsupportedVersion. The result refers into `data`.
ParsedEnvelope parseEnvelope(std::span<const std::uint8_t> data);

} // namespace QuorlaWidgetPackage
