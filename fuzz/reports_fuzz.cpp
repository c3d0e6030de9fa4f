// Arbitrary bytes as what a page, a folder name or a command put into the
// lines of a widget's report: the JSON document must parse and hold every
// text as it was (or U+FFFD for bytes that are no UTF-8), and the JUnit
// file must hold nothing XML 1.0 refuses and no markup but its own.
#include "FuzzCheck.h"

#include "MachineReports.h"
#include "Unicode.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

using namespace QuorlaTest;

namespace {

// The elements the JUnit file is made of; any other "<" is an injection.
bool isOwnMarkup(std::string_view rest) {
    for (std::string_view tag :
         {"?xml ", "testsuites ", "testsuite ", "testcase ", "failure ", "system-out>",
          "/system-out>", "/testcase>", "/testsuite>", "/testsuites>"})
        if (rest.starts_with(tag))
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // The input, cut at its first zero byte, names the widget; the rest,
    // split at zero bytes, gives the lines and errors.
    WidgetResult widget;
    const auto end = bytes.find('\0');
    widget.id = bytes.substr(0, end);
    widget.dir = "/w/" + widget.id;
    std::size_t at = end == std::string::npos ? bytes.size() : end + 1;
    int kind = 0;
    while (at < bytes.size()) {
        auto next = bytes.find('\0', at);
        if (next == std::string::npos)
            next = bytes.size();
        std::string text = bytes.substr(at, next - at);
        widget.lines.push_back({static_cast<Mark>(kind++ % 4), text, kind % 5 == 0});
        widget.errors.push_back(text);
        at = next + 1;
    }
    widget.pass = size % 2 == 0;

    const std::string json = jsonReport({widget});
    const auto document = nlohmann::json::parse(json, nullptr, false);
    FUZZ_CHECK(!document.is_discarded(), "the JSON report does not parse");
    const auto& lines = document["widgets"][0]["checks"];
    FUZZ_CHECK(lines.size() == widget.lines.size(), "lines lost in JSON");
    for (std::size_t i = 0; i < widget.lines.size(); ++i)
        if (QuorlaText::isUTF8(widget.lines[i].text))
            FUZZ_CHECK(lines[i]["text"] == widget.lines[i].text, "JSON changed a line's text");

    const std::string xml = junitReport({widget}, 1.0);
    FUZZ_CHECK(QuorlaText::isUTF8(xml), "the JUnit file is not UTF-8");
    FUZZ_CHECK(!holdsControlCharacter(xml, true), "the JUnit file holds a control character");
    FUZZ_CHECK(xml.find("\xef\xbf\xbe") == std::string::npos &&
                   xml.find("\xef\xbf\xbf") == std::string::npos,
               "the JUnit file holds U+FFFE or U+FFFF");
    for (auto lt = xml.find('<'); lt != std::string::npos; lt = xml.find('<', lt + 1))
        FUZZ_CHECK(isOwnMarkup(std::string_view(xml).substr(lt + 1)), "markup from a line");
    return 0;
}
