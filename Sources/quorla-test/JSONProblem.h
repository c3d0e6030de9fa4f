// Why a text is not the JSON document a widget's data must be: where a
// JSON reader stops in it and what it found there, with the text around
// that place, so that a report can show a stray "echo done" or a shell's
// greeting for what it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace QuorlaTest {

struct JSONProblem {
    // Where reading stopped, "line 2, column 1" (columns count characters),
    // or empty for a problem of the whole text (only white space).
    std::string where;
    // What was wrong there, e.g. "text after the end of the JSON document".
    std::string reason;
    // The text on both sides of that place, escaped and quoted, with "▶"
    // between: …"{\"a\": 1}\n" ▶ "done\n". At most `excerptSide` bytes of
    // the text on each side; "…" marks a side that was cut. Empty when there
    // is no place to show.
    std::string excerpt;
};

// Bytes of the text shown on each side of the place where reading stopped.
inline constexpr std::size_t excerptSide = 120;

// The problem of `bytes` as a data document: one strict JSON document whose
// top level is an object or an array, in UTF-8, UTF-16 or UTF-32 (the rule
// of isJSONDocument); absent when there is none, and for an empty text,
// whose size already says what is wrong with it. Positions of a text in
// UTF-16 or UTF-32 are those of its UTF-8 form.
std::optional<JSONProblem> findJSONProblem(std::string_view bytes);

// The report lines that explain `problem`: `lead` + where + ": " + reason,
// then "  excerpt: " + the excerpt when there is one.
std::vector<std::string> problemLines(const std::string& lead, const JSONProblem& problem);

} // namespace QuorlaTest
