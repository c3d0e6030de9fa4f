// A gzip-compressed tar stream written a piece at a time, so that a test can
// hold gigabytes of zeros (a bomb) in a few megabytes.
#pragma once

#include "TarBuilder.h"
#include "WidgetPackage.h"

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>

class GzipTar {
  public:
    GzipTar() { deflateInit2(&stream_, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY); }
    ~GzipTar() { deflateEnd(&stream_); }
    GzipTar(const GzipTar&) = delete;
    GzipTar& operator=(const GzipTar&) = delete;

    GzipTar& folder(const std::string& name) { return raw(TarBuilder::header(name, '5', 0755, 0)); }
    GzipTar& file(const std::string& name, const std::string& data) {
        raw(TarBuilder::header(name, '0', 0644, data.size()));
        raw(data);
        return raw(std::string((512 - data.size() % 512) % 512, '\0'));
    }
    // A file of `size` zero bytes.
    GzipTar& zeros(const std::string& name, std::uint64_t size) {
        raw(TarBuilder::header(name, '0', 0644, size));
        const std::string chunk(1 << 20, '\0');
        for (std::uint64_t left = size; left > 0;) {
            std::uint64_t n = std::min<std::uint64_t>(left, chunk.size());
            put(chunk.data(), static_cast<std::size_t>(n), Z_NO_FLUSH);
            left -= n;
        }
        return raw(std::string((512 - size % 512) % 512, '\0'));
    }
    // Bytes as they are, a header or anything else.
    GzipTar& raw(const std::string& bytes) {
        put(bytes.data(), bytes.size(), Z_NO_FLUSH);
        return *this;
    }

    // The end-of-archive marker and the compressed stream; with
    // `claimedSize`, its trailer lies about the size, as anybody may write it.
    QuorlaWidgetPackage::Bytes finish(std::optional<std::uint32_t> claimedSize = std::nullopt) {
        const std::string end(1024, '\0');
        put(end.data(), end.size(), Z_FINISH);
        if (claimedSize)
            for (int i = 0; i < 4; ++i)
                out_[out_.size() - 4 + i] = static_cast<std::uint8_t>(*claimedSize >> (8 * i));
        return out_;
    }

  private:
    void put(const char* data, std::size_t size, int flush) {
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        stream_.avail_in = static_cast<uInt>(size);
        int status = Z_OK;
        do {
            std::size_t used = out_.size();
            out_.resize(used + (1 << 16));
            stream_.next_out = out_.data() + used;
            stream_.avail_out = 1 << 16;
            status = deflate(&stream_, flush);
            out_.resize(out_.size() - stream_.avail_out);
        } while (stream_.avail_in > 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    }

    z_stream stream_{};
    QuorlaWidgetPackage::Bytes out_;
};
