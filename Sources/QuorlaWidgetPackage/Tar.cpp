#include "Tar.h"
#include "Gunzip.h"
#include "TarProcess.h"
#include "TarScanner.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace QuorlaWidgetPackage {

namespace {

// After a refusal the rest is only counted, to name the whole figure; a
// bomb may decompress to terabytes, so the counting stops here.
constexpr std::uint64_t countedAtMost = std::uint64_t{4} << 30;
constexpr std::size_t pieceSize = 1 << 18;

// Reads and counts the rest of the stream without handing it on. True when
// the count covers the whole archive; a fault in the data ends the count.
bool countRest(Gunzip& gunzip, TarScanner& scanner, Bytes& buffer, std::uint64_t counted) {
    while (!scanner.ended() && !scanner.damage()) {
        if (counted >= countedAtMost)
            return false;
        std::size_t n = 0;
        try {
            n = gunzip.read(buffer);
        } catch (const PackageError&) {
            return false;
        }
        if (n == 0)
            return true;
        counted += n;
        scanner.scan(std::span(buffer).first(n));
    }
    return scanner.ended();
}

[[noreturn]] void refuseDamaged(const TarScanner& scanner) {
    throw PackageError::extractFailed("the archive cannot be read safely: " + *scanner.damage());
}

// The smallest room the limits leave, in bytes of stream.
std::uint64_t smallestLimit(const UnpackLimits& limits) {
    std::uint64_t smallest = limits.bytes;
    for (const FreeRoom& room : limits.rooms)
        smallest = std::min(smallest, room.bytes);
    return smallest;
}

// Counts the whole archive first, writing nothing; throws when it does not fit.
void countBeforeExtracting(std::span<const std::uint8_t> archive, const UnpackLimits& limits) {
    Gunzip gunzip(archive);
    TarScanner scanner([](const UnpackTally&) { return true; });
    Bytes buffer(pieceSize);
    bool complete = countRest(gunzip, scanner, buffer, 0);
    if (auto why = exceededLimit(scanner.tally(), limits, complete))
        throw PackageError::extractFailed(*why);
}

// Why tar failed, saying so in words when the disk it wrote to is full.
std::string extractFailure(const TarProcess& tar, int status, const fs::path& into) {
    std::string text = tar.failureText(status);
    bool full = text.find("No space left on device") != std::string::npos;
    try {
        FreeRoom left = freeRoomFor(into);
        full = full || left.bytes < (1 << 20) || (left.entries && *left.entries == 0);
    } catch (const fs::filesystem_error&) {
    }
    if (!full)
        return text;
    return "No space left on " + into.parent_path().string() + ": " + text;
}

} // namespace

void tarGzipInto(Bytes& out, const fs::path& ofContentsIn, const std::string& folderName,
                 const char* program) {
    // "--" keeps a folder named like an option ("-x", "--to-command=...") a name.
    TarProcess tar({program, "-czf", "-", "-C", ofContentsIn.string(), "--", folderName},
                   TarProcess::Archive::onOutput);
    tar.readAll(out);
    int status = tar.finish();
    if (status != 0)
        throw PackageError::archiveFailed(tar.failureText(status));
}

Bytes tarGzip(const fs::path& ofContentsIn, const std::string& folderName, const char* program) {
    Bytes out;
    tarGzipInto(out, ofContentsIn, folderName, program);
    return out;
}

void untarGzip(std::span<const std::uint8_t> archive, const fs::path& into,
               const UnpackLimits& limits, const char* program) {
    // A trailer that claims more than may unpack: most bombs say so, and
    // are then refused before anything is written.
    std::optional<std::uint32_t> claimed = Gunzip::claimedSize(archive);
    if (claimed && *claimed > smallestLimit(limits))
        countBeforeExtracting(archive, limits);

    // Extracted files belong to the user who unseals, never to an owner
    // named inside a share file from someone else, and get their modes the
    // same way for root as for anybody else.
    TarProcess tar(
        {program, "-xf", "-", "-C", into.string(), "--no-same-owner", "--no-same-permissions"},
        TarProcess::Archive::onInput);
    Gunzip gunzip(archive);
    TarScanner scanner([&](const UnpackTally& tally) { return !exceededLimit(tally, limits); });
    Bytes buffer(pieceSize);
    std::uint64_t counted = 0;
    bool tarReads = true;
    while (!scanner.ended() && !scanner.overLimit() && !scanner.damage()) {
        std::size_t n = gunzip.read(buffer);
        if (n == 0)
            break;
        counted += n;
        std::size_t pass = scanner.scan(std::span(buffer).first(n));
        if (pass > 0)
            tarReads = tar.write(std::span(buffer).first(pass));
        if (!tarReads)
            break; // tar has ended: its status says why
    }
    if (scanner.overLimit()) {
        tar.stop();
        bool complete = countRest(gunzip, scanner, buffer, counted);
        throw PackageError::extractFailed(*exceededLimit(scanner.tally(), limits, complete));
    }
    if (scanner.damage()) {
        tar.stop();
        refuseDamaged(scanner);
    }
    int status = tar.finish();
    if (status != 0)
        throw PackageError::extractFailed(extractFailure(tar, status, into));
}

} // namespace QuorlaWidgetPackage
