/*
 * Follows a tar stream block by block as it passes to tar, writing nothing. It counts what the
 * stream would unpack and finds headers that tar would read differently, or that no widget holds.
 * scan accepts pieces of any size: it gathers 512-byte headers in block_, skips member data by
 * skip_, and collects pax records whose size overrides the next member's header. Each member's
 * cost goes into tally_ and is tested by fits_. scan returns how much of a piece may go on to tar:
 * everything up to stopAt_ (the offset of the offending header) or up to the end marker.
 */
#include "TarScanner.h"

#include <algorithm>
#include <cstring>

namespace QuorlaWidgetPackage {

namespace {

constexpr std::size_t blockSize = 512;
// Long names, long link targets and extended headers are read whole into
// tar's memory; no widget needs more than a few kilobytes of them.
constexpr std::uint64_t largestMetadata = 1 << 20;

std::uint64_t padded(std::uint64_t size) {
    // Rounds up to whole blocks: 0 stays 0, 1 and 512 both give 512, 513 gives 1024.
    return (size + blockSize - 1) / blockSize * blockSize;
}

// An octal number field as tar reads it: leading spaces, digits, then NUL
// or space to the end of the field.
std::optional<std::uint64_t> octal(const std::uint8_t* field, std::size_t width) {
    std::size_t i = 0;
    while (i < width && field[i] == ' ')
        ++i;
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i, ++digits) {
        // When any of the top four bits is set, multiplying by 8 would pass 64 bits, so the field
        // is refused instead.
        if (value >> 60)
            return std::nullopt;
        value = value * 8 + (field[i] - '0');
    }
    for (; i < width; ++i)
        if (field[i] != ' ' && field[i] != '\0')
            return std::nullopt;
    // A field of only spaces or NULs has no digits and gives no number.
    return digits > 0 ? std::optional(value) : std::nullopt;
}

// The size field: octal, or base-256 for sizes octal cannot hold.
std::optional<std::uint64_t> sizeField(const std::uint8_t* header) {
    const std::uint8_t* field = header + 124;
    if (!(field[0] & 0x80))
        return octal(field, 12);
    // Base-256 is accepted only with 0x80 and two zero bytes in front; the value is then read
    // big-endian from the last eight bytes.
    if (field[0] != 0x80 || field[1] != 0 || field[2] != 0 || field[3] & 0x80)
        return std::nullopt; // negative, or beyond any size a file can have
    std::uint64_t value = 0;
    for (int i = 4; i < 12; ++i)
        value = value << 8 | field[i];
    return value;
}

bool checksumMatches(const std::uint8_t* header) {
    std::optional<std::uint64_t> stored = octal(header + 148, 8);
    if (!stored)
        return false;
    std::uint64_t unsignedSum = 0;
    std::int64_t signedSum = 0;
    for (std::size_t i = 0; i < blockSize; ++i) {
        bool inField = i >= 148 && i < 156;
        unsignedSum += inField ? ' ' : header[i];
        signedSum += inField ? ' ' : static_cast<signed char>(header[i]);
    }
    // The stored sum may match either the sum over unsigned bytes or the sum over signed bytes;
    // the checksum field itself counts as eight spaces.
    return *stored == unsignedSum || static_cast<std::int64_t>(*stored) == signedSum;
}

} // namespace

TarScanner::TarScanner(std::function<bool(const UnpackTally&)> fits) : fits_(std::move(fits)) {}

std::size_t TarScanner::scan(std::span<const std::uint8_t> piece) {
    // start is the archive offset of this piece's first byte; the return counts from it.
    const std::uint64_t start = offset_;
    std::size_t i = 0;
    while (i < piece.size() && !ended_ && !damage_) {
        if (skip_ > 0) {
            std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(skip_, piece.size() - i));
            // For an extended header, only its first extendedWanted_ bytes are kept and its
            // padding is dropped.
            if (collecting_) {
                std::size_t wanted = extendedWanted_ - extended_.size();
                extended_.append(reinterpret_cast<const char*>(piece.data() + i),
                                 std::min(n, wanted));
            }
            i += n;
            offset_ += n;
            skip_ -= n;
            if (skip_ == 0 && collecting_)
                readExtended();
            continue;
        }
        std::size_t n = std::min(blockSize - blockFill_, piece.size() - i);
        std::memcpy(block_ + blockFill_, piece.data() + i, n);
        blockFill_ += n;
        i += n;
        offset_ += n;
        if (blockFill_ == blockSize) {
            blockFill_ = 0;
            // A full block is a sparse map continuation when one is due, else a header starting at
            // offset_ - 512.
            if (sparseMapFollows_)
                readSparseMap();
            else
                readHeader(offset_ - blockSize);
        }
    }
    // A stop outranks the end; after the end marker and the one block after it, nothing goes to
    // tar. For example, a piece at offset 1024 of 10240 bytes with stopAt_ at 2048 passes 1024
    // bytes.
    std::uint64_t limit = stopAt_ ? *stopAt_ : ended_ ? endAt_ : UINT64_MAX;
    // A stop at or before this piece's start passes nothing of it.
    if (limit <= start)
        return 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), limit - start));
}

void TarScanner::refuse(std::uint64_t at, const std::string& why) {
    damage_ = why + " (at byte " + std::to_string(at) + " of the archive)";
    // Only the first stop point is kept, so a limit crossed earlier still cuts tar off there.
    if (!stopAt_)
        stopAt_ = at;
}

void TarScanner::readHeader(std::uint64_t at) {
    if (std::all_of(block_, block_ + blockSize, [](std::uint8_t b) { return b == 0; })) {
        ended_ = true;
        // A zero block at offset 10240 gives endAt_ 11264.
        endAt_ = at + 2 * blockSize; // tar reads the block after the marker too
        return;
    }
    if (!checksumMatches(block_))
        return refuse(at, "a header is damaged");
    std::optional<std::uint64_t> size = sizeField(block_);
    if (!size)
        return refuse(at, "a header gives no size");
    const char type = static_cast<char>(block_[156]);
    switch (type) {
    case 'x':
    case 'g':
    case 'L':
    case 'K':
        if (*size > largestMetadata)
            return refuse(at, "a long name or extended header of " + describeSize(*size));
        // Their headers count too, so that no stream of them runs on unbounded.
        tally_.bytes += blockSize + *size;
        if (!over_ && !fits_(tally_)) {
            over_ = true;
            stopAt_ = at;
        }
        skip_ = padded(*size);
        // Only pax headers are parsed; GNU long names and link targets are skipped as plain data.
        if (type == 'x' || type == 'g') {
            collecting_ = type;
            extended_.clear();
            extendedWanted_ = static_cast<std::size_t>(*size);
            // An empty extended header has no data whose end would trigger reading, so it is read
            // at once.
            if (skip_ == 0)
                readExtended();
        }
        return;
    case 'S': // a sparse file: only its data is stored, after its map
        // A size from a preceding pax header replaces the header's own size, for this one member
        // only.
        if (nextSize_)
            size = nextSize_;
        nextSize_.reset();
        countMember(at, *size, *size);
        skip_ = 0;
        sparseData_ = padded(*size);
        // Byte 482 says map blocks follow; the data is skipped only after the last of them.
        sparseMapFollows_ = block_[482] != 0;
        if (!sparseMapFollows_)
            skip_ = sparseData_;
        return;
    case '0':
    case '\0':
    case '7':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6': {
        if (nextSize_)
            size = nextSize_;
        nextSize_.reset();
        // Regular files, old-style files and contiguous files carry data; links, devices, folders
        // and fifos must give size zero.
        const bool holdsData = type == '0' || type == '\0' || type == '7';
        if (!holdsData && *size != 0)
            return refuse(at, "a member without data gives a size");
        // Room is the file's size for data, 4096 for a folder and nothing for the rest;
        // countMember rounds it up to 4 KB, so a 5000-byte file takes 8192.
        countMember(at, *size, holdsData ? *size : type == '5' ? 4096 : 0);
        skip_ = padded(*size);
        return;
    }
    default:
        return refuse(at, std::string("a member of type '") + type + "', which no widget holds");
    }
}

void TarScanner::countMember(std::uint64_t at, std::uint64_t size, std::uint64_t room) {
    tally_.entries += 1;
    tally_.bytes += size;
    tally_.room += (room + 4095) / 4096 * 4096;
    // The stop is set at the member's header, so tar receives nothing of the member that crosses
    // the limit.
    if (!over_ && !fits_(tally_)) {
        over_ = true;
        stopAt_ = at;
    }
}

// A block that continues a sparse file's map; its last byte but seven says
// whether another follows. The file's data comes after the last.
void TarScanner::readSparseMap() {
    // Byte 504 is the flag that another map block follows.
    sparseMapFollows_ = block_[504] != 0;
    if (!sparseMapFollows_)
        skip_ = sparseData_;
}

// An extended header's records, "<length> <key>=<value>\n": the size it
// gives the next member; sparse files and a size for every member to come
// are not what a seal writes.
void TarScanner::readExtended() {
    const char kind = collecting_;
    collecting_ = 0;
    // The data began padded(size) bytes before the current offset, which lies just past its
    // padding.
    const std::uint64_t at = offset_ - padded(extended_.size());
    std::string_view rest = extended_;
    while (!rest.empty()) {
        std::size_t space = rest.find(' ');
        std::size_t length = 0;
        // Reads the decimal length before the first space; a length already larger than the rest
        // is refused before it can overflow.
        for (std::size_t k = 0; k < space && k < rest.size(); ++k) {
            if (rest[k] < '0' || rest[k] > '9' || length > rest.size())
                return refuse(at, "an extended header is damaged");
            length = length * 10 + static_cast<std::size_t>(rest[k] - '0');
        }
        // The length counts the whole record, digits, space and newline included: "12 size=345\n"
        // is 12 bytes and leaves record "size=345".
        if (space == std::string_view::npos || length <= space + 1 || length > rest.size() ||
            rest[length - 1] != '\n')
            return refuse(at, "an extended header is damaged");
        std::string_view record = rest.substr(space + 1, length - space - 2);
        rest.remove_prefix(length);
        std::size_t equals = record.find('=');
        if (equals == std::string_view::npos)
            return refuse(at, "an extended header is damaged");
        std::string_view key = record.substr(0, equals);
        std::string value(record.substr(equals + 1));
        if (key.starts_with("GNU.sparse") || (key == "size" && kind == 'g'))
            return refuse(at, "an extended header asks for " + std::string(key));
        if (key == "size") {
            std::optional<std::uint64_t> parsed;
            // At most 18 digits, so stoull cannot overflow.
            if (!value.empty() && value.size() < 19 &&
                std::all_of(value.begin(), value.end(),
                            [](char c) { return c >= '0' && c <= '9'; }))
                parsed = std::stoull(value);
            if (!parsed)
                return refuse(at, "an extended header gives a size that cannot be read");
            nextSize_ = parsed;
        }
    }
}

} // namespace QuorlaWidgetPackage
