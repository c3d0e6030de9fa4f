// A scratch world for library tests: its own TMPDIR (which must end empty)
// and helpers to build widget folders and share files.
#pragma once

#include "Cipher.h"
#include "Envelope.h"
#include "RunProgram.h"
#include "WidgetPackage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

class PackageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tmp = scratch.path() / "tmp";
        std::filesystem::create_directories(tmp);
        if (const char* old = std::getenv("TMPDIR"))
            oldTmp = old;
        setenv("TMPDIR", tmp.c_str(), 1);
    }
    void TearDown() override {
        EXPECT_EQ(TestSupport::listNames(tmp), std::vector<std::string>{})
            << "the temporary directory must hold nothing the library made";
        if (oldTmp.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", oldTmp.c_str(), 1);
    }

    // A widget folder `name` under the scratch folder with the given manifest.
    std::filesystem::path makeWidget(const std::string& name, const std::string& manifest) {
        auto dir = scratch.path() / "src" / name;
        TestSupport::writeFile(dir / "widget.json", manifest);
        return dir;
    }

    // A share file whose payload is `archive`, sealed with the real key.
    static QuorlaWidgetPackage::Bytes shareFileOf(const QuorlaWidgetPackage::Bytes& archive,
                                                  const QuorlaWidgetPackage::Advert& advert) {
        auto data = QuorlaWidgetPackage::envelopeHead(advert);
        QuorlaWidgetPackage::appendSealedPayload(data, archive);
        return data;
    }

    // A gzip-compressed tar archive built by tar from `dir` (member names
    // relative to it), with extra tar options before the names.
    static QuorlaWidgetPackage::Bytes archiveOf(const std::filesystem::path& dir,
                                                const std::string& options,
                                                const std::string& names) {
        TestSupport::ScratchDir out;
        auto file = out.path() / "a.tgz";
        std::string command = "/usr/bin/tar -czf '" + file.string() + "' -C '" + dir.string() +
                              "' " + options + " " + names;
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        auto text = TestSupport::readFile(file);
        return QuorlaWidgetPackage::Bytes(text.begin(), text.end());
    }

    TestSupport::ScratchDir scratch;
    std::filesystem::path tmp;
    std::string oldTmp;
};
