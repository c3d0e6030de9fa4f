// Tar archives written byte by byte, so that a test can give a share file
// any mode, name length, depth or link a stranger could put in one.
#pragma once

#include "RunProgram.h"
#include "WidgetPackage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

class TarBuilder {
  public:
    TarBuilder& folder(const std::string& name, unsigned mode = 0755) {
        return add(name, '5', mode, "", "");
    }
    TarBuilder& file(const std::string& name, const std::string& data, unsigned mode = 0644) {
        return add(name, '0', mode, data, "");
    }
    TarBuilder& fifo(const std::string& name) { return add(name, '6', 0644, "", ""); }
    TarBuilder& symlink(const std::string& name, const std::string& target) {
        return add(name, '2', 0777, "", target);
    }
    // Another name for the member `target` (a full member name).
    TarBuilder& hardlink(const std::string& name, const std::string& target) {
        return add(name, '1', 0644, "", target);
    }

    // The archive as tar writes it with -z.
    QuorlaWidgetPackage::Bytes gzipped() const {
        std::string tar = bytes_ + std::string(1024, '\0');
        TestSupport::ScratchDir dir;
        TestSupport::writeFile(dir.path() / "a.tar", tar);
        std::string command = "gzip -n '" + (dir.path() / "a.tar").string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::string text = TestSupport::readFile(dir.path() / "a.tar.gz");
        return {text.begin(), text.end()};
    }

  private:
    TarBuilder& add(const std::string& name, char type, unsigned mode, const std::string& data,
                    const std::string& link) {
        // Names and targets too long for the header go before it in the
        // GNU long-name records.
        if (name.size() >= 100)
            record("././@LongLink", 'L', 0644, name + '\0', "");
        if (link.size() >= 100)
            record("././@LongLink", 'K', 0644, link + '\0', "");
        record(name.substr(0, 99), type, mode, data, link.substr(0, 99));
        return *this;
    }

    void record(const std::string& name, char type, unsigned mode, const std::string& data,
                const std::string& link) {
        bytes_ += header(name, type, mode, data.size(), link) + data +
                  std::string((512 - data.size() % 512) % 512, '\0');
    }

  public:
    // One 512-byte header as GNU tar writes it.
    static std::string header(const std::string& name, char type, unsigned mode,
                              unsigned long long size, const std::string& link = "") {
        std::string header(512, '\0');
        auto put = [&](std::size_t at, const std::string& text) {
            header.replace(at, text.size(), text);
        };
        auto octal = [](unsigned long long value, int width) {
            char text[32];
            std::snprintf(text, sizeof text, "%0*llo", width - 1, value);
            return std::string(text);
        };
        put(0, name.substr(0, 99));
        put(100, octal(mode, 8));
        put(108, octal(0, 8));
        put(116, octal(0, 8));
        put(124, octal(size, 12));
        put(136, octal(1700000000, 12));
        put(148, std::string(8, ' '));
        header[156] = type;
        put(157, link.substr(0, 99));
        put(257, std::string("ustar  ", 8));
        unsigned sum = 0;
        for (unsigned char c : header)
            sum += c;
        put(148, octal(sum, 7));
        return header;
    }

  private:
    std::string bytes_;
};
