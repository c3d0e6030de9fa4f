// Pages measure text in the faces the host's families stand for: each name
// of a group sets a line exactly as wide as the group's face does.
#include "CheckerScratch.h"

#include <gtest/gtest.h>

#include <map>

namespace fs = std::filesystem;
using TestSupport::RunResult;
using TestSupport::ScratchDir;

namespace {

// The page reports "family=width" for each family, in one console.error.
std::string measuringPage(const std::vector<std::string>& families) {
    // The list becomes a JavaScript array literal of single-quoted names; for {"Arial", "Times"}
    // it is 'Arial', 'Times'.
    std::string list;
    for (const auto& family : families)
        list += (list.empty() ? "'" : ", '") + family + "'";
    // Generic keywords and names starting with '-' (such as -apple-system) are set unquoted; every
    // other name is double-quoted so a name like "Times New Roman" stays one family. Each span is
    // measured at 20px on one line and removed again, and all results go out joined by ';' in a
    // single console.error call.
    return "<body><p>x</p><script>"
           "const generic = ['sans-serif', 'serif', 'monospace', 'system-ui'];"
           "console.error([" +
           list +
           "].map(function (f) {"
           "  const s = document.createElement('span');"
           "  s.style.fontFamily = generic.includes(f) || f[0] === '-' ? f : '\"' + f + '\"';"
           "  s.style.fontSize = '20px'; s.style.whiteSpace = 'nowrap';"
           "  s.textContent = 'Sphinx of black quartz, judge my vow 0123';"
           "  document.body.appendChild(s);"
           "  const w = s.getBoundingClientRect().width; s.remove();"
           "  return f + '=' + w.toFixed(2); }).join(';'));"
           "</script></body>";
}

// Reads the checker's report: it takes the rest of the first console.error line and splits it at
// ';' and each item at its last '='. A report without that line gives an empty map.
std::map<std::string, std::string> widthsIn(const std::string& report) {
    std::map<std::string, std::string> widths;
    const std::string marker = "    - console.error: ";
    auto at = report.find(marker);
    if (at == std::string::npos)
        return widths;
    std::string line = report.substr(at + marker.size());
    line = line.substr(0, line.find('\n'));
    std::istringstream items(line);
    for (std::string item; std::getline(items, item, ';');) {
        auto eq = item.rfind('=');
        if (eq != std::string::npos)
            widths[item.substr(0, eq)] = item.substr(eq + 1);
    }
    return widths;
}

} // namespace

TEST(HostFonts, FamilyGroupsMeasureLikeTheirFace) {
    const std::map<std::string, std::vector<std::string>> groups = {
        {"Liberation Sans", {"sans-serif", "Helvetica", "Arial"}},
        {"Liberation Serif", {"serif", "Times", "Times New Roman"}},
        {"Liberation Mono", {"monospace", "Courier", "Courier New"}},
        {"Inter",
         {"system-ui", "-apple-system", "BlinkMacSystemFont", "Helvetica Neue", "SF Pro Text"}},
        {"Inter Display", {"SF Pro Display"}},
    };
    // Each face is listed before its names, so the page also measures the face itself and every
    // name can be compared with it.
    std::vector<std::string> families;
    for (const auto& [face, names] : groups) {
        families.push_back(face);
        families.insert(families.end(), names.begin(), names.end());
    }
    // The page runs as the widget "fonts" in a scratch folder, with its own HOME and TMPDIR and
    // with DISPLAY and WAYLAND_DISPLAY set empty.
    ScratchDir scratch;
    TestSupport::writeWebWidget(scratch.path(), "fonts", measuringPage(families));
    fs::create_directories(scratch.path() / "home");
    fs::create_directories(scratch.path() / "tmp");
    RunResult result = TestSupport::runProgram(QUORLA_TEST_BIN, {"./fonts"}, scratch.path(),
                                               {{"HOME", (scratch.path() / "home").string()},
                                                {"TMPDIR", (scratch.path() / "tmp").string()},
                                                {"DISPLAY", ""},
                                                {"WAYLAND_DISPLAY", ""}});
    EXPECT_EQ(result.err, "");
    const auto widths = widthsIn(result.out);
    // There are 20 distinct families (5 faces and 15 names), so a family missing from the report,
    // or no report line at all, changes the count. Asserting here keeps the widths.at() calls
    // below from throwing.
    ASSERT_EQ(widths.size(), families.size()) << result.out;
    for (const auto& [face, names] : groups)
        for (const auto& name : names)
            EXPECT_EQ(widths.at(name), widths.at(face)) << name << " is not set in " << face;
    // The faces differ from each other, so a group that fell back to one
    // default face would show.
    EXPECT_NE(widths.at("Liberation Sans"), widths.at("Liberation Serif"));
    // The system-ui group is checked against a face other than the sans-serif one, so mapping it
    // to the same face as sans-serif would fail.
    EXPECT_NE(widths.at("Liberation Sans"), widths.at("Inter"));
    EXPECT_NE(widths.at("Inter"), widths.at("Inter Display"));
}
