// Arbitrary bytes as what a data command printed: the JSON judgement, the
// UTF-8 test, the error excerpt and the explanation of output that is not
// JSON must hold together.
#include "FuzzCheck.h"

#include "CommandOutput.h"
#include "JSONProblem.h"
#include "Unicode.h"

#include <glib.h>

#include <cstdint>
#include <string>
#include <string_view>

using namespace QuorlaTest;
using QuorlaText::isUTF8;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const bool valid = isJSONDocument(bytes);
    FUZZ_CHECK(!valid || size > 0, "empty output judged JSON");

    const bool utf8 = isUTF8(bytes);
    // GLib takes a zero byte for the end of the text; the checker does not.
    if (bytes.find('\0') == std::string_view::npos)
        FUZZ_CHECK(utf8 == static_cast<bool>(g_utf8_validate_len(bytes.data(), size, nullptr)),
                   "UTF-8 test disagrees with GLib");

    // Output that is not JSON is explained (unless empty), on lines of
    // printable UTF-8, with a bounded excerpt; a document has no problem.
    const auto problem = findJSONProblem(bytes);
    FUZZ_CHECK(valid ? !problem : (problem.has_value() || size == 0),
               "JSON judgement and its explanation disagree");
    if (problem) {
        for (const auto& line : problemLines("  JSON error: ", *problem)) {
            FUZZ_CHECK(isUTF8(line), "explanation is not UTF-8");
            FUZZ_CHECK(!holdsControlCharacter(line, false),
                       "explanation holds a control character");
        }
        FUZZ_CHECK(problem->excerpt.size() <= 8 * excerptSide + 64, "excerpt is not bounded");
    }

    if (auto excerpt = errorExcerpt(bytes, 20)) {
        FUZZ_CHECK(utf8, "excerpt of bytes that are not UTF-8");
        FUZZ_CHECK(isUTF8(*excerpt), "excerpt is not UTF-8");
        FUZZ_CHECK(!holdsControlCharacter(*excerpt, true),
                   "excerpt holds a control character other than a line feed");
        // Every line after the first is indented, so none can pass for a
        // report line.
        for (std::size_t at = excerpt->find('\n'); at != std::string::npos;
             at = excerpt->find('\n', at + 1))
            FUZZ_CHECK(at + 1 == excerpt->size() || (*excerpt)[at + 1] == '\n' ||
                           excerpt->compare(at + 1, 10, "          ") == 0,
                       "a line of the excerpt starts at the left margin");
        // Output without such characters is quoted as it stands, but for
        // that indent.
        if (!holdsControlCharacter(bytes, true)) {
            std::string quoted = *excerpt;
            for (std::size_t at = quoted.find("\n          "); at != std::string::npos;
                 at = quoted.find("\n          ", at + 1))
                quoted.erase(at + 1, 10);
            FUZZ_CHECK(bytes.starts_with(quoted), "excerpt is not a prefix of the output");
        }
    }
    return 0;
}
