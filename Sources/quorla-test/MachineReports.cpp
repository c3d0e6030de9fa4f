/*
 * Builds the machine-readable forms of a run's results from WidgetResult values. One is a JSON
 * document with an entry per widget and a summary; the other is a JUnit XML document with one test
 * case per widget. Both walk the widgets in the order given and share seconds for their times. In
 * the XML, each test case carries the widget's whole text report as system output and, when the
 * widget failed, its failing lines as the failure message.
 */
#include "MachineReports.h"

#include <VisibleText.h>
#include <nlohmann/json.hpp>

#include <cstdio>

namespace QuorlaTest {

namespace {

std::string seconds(double value) {
    char text[32];
    // Writes fixed three decimals; for example, 1.23456 becomes "1.235".
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// The widget's text report, as printed.
std::string textReport(const WidgetResult& widget) {
    // The header goes through visibleText here, while check lines come through shownText. Each
    // line ends in a line feed, with the verdict line last.
    std::string text = QuorlaText::visibleText(headerLine(widget)) + "\n";
    for (const auto& line : widget.lines)
        text += shownText(line) + "\n";
    return text + resultLine(widget.pass) + "\n";
}

// Joins only the lines marked fail, with line feeds. A failing widget with no such line gets
// resultLine(false) instead.
std::string failingLines(const WidgetResult& widget) {
    std::string text;
    for (const auto& line : widget.lines)
        if (line.mark == Mark::fail)
            text += (text.empty() ? "" : "\n") + shownText(line);
    return text.empty() ? resultLine(false) : text;
}

} // namespace

std::string jsonReport(const std::vector<WidgetResult>& widgets) {
    nlohmann::ordered_json document;
    document["widgets"] = nlohmann::ordered_json::array();
    std::size_t passed = 0;
    for (const auto& widget : widgets) {
        nlohmann::ordered_json entry;
        entry["path"] = widget.dir.string();
        entry["id"] = widget.id;
        entry["verdict"] = widget.pass ? "pass" : "fail";
        entry["checks"] = nlohmann::ordered_json::array();
        for (const auto& line : widget.lines)
            entry["checks"].push_back({{"status", markName(line.mark)}, {"text", line.text}});
        entry["errors"] = widget.errors;
        entry["screenshot"] =
            widget.screenshot ? nlohmann::ordered_json(*widget.screenshot) : nullptr;
        // The time is rounded through the same three-decimal text, so the JSON number matches the
        // XML time; for example, 0.12345 is written as 0.123.
        entry["seconds"] = std::stod(seconds(widget.seconds));
        document["widgets"].push_back(std::move(entry));
        passed += widget.pass ? 1 : 0;
    }
    // failed is computed as widgets minus passed, so the three counts agree.
    document["summary"] = {
        {"widgets", widgets.size()}, {"passed", passed}, {"failed", widgets.size() - passed}};
    // Bytes that are not UTF-8 (a folder's name may hold any) cannot
    // stand in JSON text: each becomes U+FFFD.
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Works byte by byte. The four markup characters become references in both uses, and a line feed
// becomes one only in attributes, where a raw line feed would be read back as a space. Apostrophes
// are kept because every attribute here is in double quotes.
std::string xmlEscaped(const std::string& text, bool attribute) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '&':
            out += "&amp;";
            continue;
        case '<':
            out += "&lt;";
            continue;
        case '>':
            out += "&gt;";
            continue;
        case '"':
            out += "&quot;";
            continue;
        case '\n':
            out += attribute ? "&#10;" : "\n";
            continue;
        default:
            break;
        }
        // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
        if (static_cast<unsigned char>(c) == 0xEF && i + 2 < text.size() &&
            static_cast<unsigned char>(text[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xBE ? "\\ufffe" : "\\uffff";
            i += 2;
            continue;
        }
        out += c;
    }
    return out;
}

std::string junitReport(const std::vector<WidgetResult>& widgets, double wholeSeconds) {
    std::size_t failures = 0;
    for (const auto& widget : widgets)
        failures += widget.pass ? 0 : 1;
    // The counts are built once and set on both testsuites and testsuite. failures counts widgets
    // that did not pass, and errors is always written as 0.
    const std::string counts = " tests=\"" + std::to_string(widgets.size()) + "\" failures=\"" +
                               std::to_string(failures) + "\" errors=\"0\" time=\"" +
                               seconds(wholeSeconds) + "\"";
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<testsuites name=\"quorla-test\"" +
                      counts +
                      ">\n"
                      "  <testsuite name=\"quorla-test\"" +
                      counts + " skipped=\"0\">\n";
    for (const auto& widget : widgets) {
        // Ids and folder paths pass through visibleText before escaping, as xmlEscaped expects.
        auto shown = [](const std::string& text) {
            return xmlEscaped(QuorlaText::visibleText(text));
        };
        xml += "    <testcase classname=\"quorla-test\" name=\"" + shown(widget.id) + "\" file=\"" +
               shown(widget.dir.string()) + "\" time=\"" + seconds(widget.seconds) + "\">\n";
        if (!widget.pass)
            xml += "      <failure message=\"" + xmlEscaped(failingLines(widget)) +
                   "\" type=\"FAIL\"/>\n";
        // false keeps the report's line feeds as real lines inside the character data.
        xml += "      <system-out>" + xmlEscaped(textReport(widget), false) + "</system-out>\n";
        xml += "    </testcase>\n";
    }
    return xml + "  </testsuite>\n</testsuites>\n";
}

} // namespace QuorlaTest
