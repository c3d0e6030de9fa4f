/*
 * Wraps zlib's inflate over a span held in memory, feeding it at most 1 MiB at a time and
 * accepting several gzip members one after another. read loops until `out` is full, the stream
 * ends or a fault is recorded. A fault found after some output is kept in failure_ and thrown on
 * the next call, so callers get every byte decoded before it. claimedSize reads the last member's
 * size trailer without decompressing.
 */
#include "Gunzip.h"
#include "WidgetPackage.h"

#include <algorithm>
#include <climits>
#include <string>

namespace QuorlaWidgetPackage {

namespace {

// zlib's own message is preferred; the fallback explains the cases that zlib does not report.
std::string damaged(const z_stream& stream, const char* fallback) {
    return "the archive is not valid gzip data (" +
           std::string(stream.msg ? stream.msg : fallback) + ")";
}

} // namespace

Gunzip::Gunzip(std::span<const std::uint8_t> compressed) : input_(compressed) {
    // windowBits 15 + 16 selects gzip-only decoding with the largest window.
    if (inflateInit2(&stream_, 15 + 16) != Z_OK) // gzip wrapper only
        throw std::bad_alloc();
}

Gunzip::~Gunzip() {
    inflateEnd(&stream_);
}

std::size_t Gunzip::read(std::span<std::uint8_t> out) {
    if (failure_)
        throw PackageError::extractFailed(*failure_);
    std::size_t produced = 0;
    while (produced < out.size() && !ended_ && !failure_) {
        if (stream_.avail_in == 0) {
            if (input_.empty()) {
                failure_ = damaged(stream_, "it ends early");
                break;
            }
            // avail_in is a uInt, so input is handed over in pieces of at most 1 MiB.
            std::size_t n = std::min<std::size_t>(input_.size(), 1 << 20);
            stream_.next_in = const_cast<Bytef*>(input_.data());
            stream_.avail_in = static_cast<uInt>(n);
            input_ = input_.subspan(n);
        }
        stream_.next_out = out.data() + produced;
        // avail_out is also a uInt, so one call fills at most UINT_MAX bytes.
        stream_.avail_out =
            static_cast<uInt>(std::min<std::size_t>(out.size() - produced, UINT_MAX));
        uInt before = stream_.avail_out;
        int status = inflate(&stream_, Z_NO_FLUSH);
        produced += before - stream_.avail_out;
        if (status == Z_STREAM_END) {
            // Another member may follow, as gzip -d reads it; anything else may not.
            std::size_t left = stream_.avail_in + input_.size();
            if (left == 0) {
                ended_ = true;
            } else {
                const Bytef* next = stream_.avail_in > 0 ? stream_.next_in : input_.data();
                std::size_t near = stream_.avail_in > 0 ? stream_.avail_in : input_.size();
                // The next member must begin with the two gzip magic bytes; anything shorter or
                // different counts as trailing junk.
                if (near < 2 || next[0] != 0x1f || next[1] != 0x8b)
                    failure_ = damaged(stream_, "bytes follow the compressed data");
                else
                    inflateReset(&stream_);
            }
        } else if (status == Z_BUF_ERROR && stream_.avail_in == 0 && input_.empty()) {
            // Z_BUF_ERROR with all input consumed means the data stopped inside a member.
            failure_ = damaged(stream_, "it ends early");
        } else if (status != Z_OK && status != Z_BUF_ERROR) {
            failure_ = damaged(stream_, "damaged");
        }
    }
    // What came before a fault is handed on; the fault comes with the next read.
    if (produced == 0 && failure_)
        throw PackageError::extractFailed(*failure_);
    return produced;
}

std::optional<std::uint32_t> Gunzip::claimedSize(std::span<const std::uint8_t> compressed) {
    // 18 bytes is a 10-byte header plus the 8-byte trailer; anything shorter cannot hold a
    // trailer.
    if (compressed.size() < 18)
        return std::nullopt;
    const std::uint8_t* end = compressed.data() + compressed.size();
    // The last four bytes are read little-endian; a trailer ending 00 10 00 00 claims 4096 bytes.
    return std::uint32_t{end[-4]} | std::uint32_t{end[-3]} << 8 | std::uint32_t{end[-2]} << 16 |
           std::uint32_t{end[-1]} << 24;
}

} // namespace QuorlaWidgetPackage
