/*
 * Reads the body and element counts from the probe's JSON. judge then turns them, together with
 * the other findings, into report lines and the render verdict. A data-driven widget must define
 * __setQuorlaData and run it without throwing. Every widget must show something in its body, have
 * no script errors, and miss no file of its folder.
 */
#include "Verdict.h"

#include <nlohmann/json.hpp>

namespace QuorlaTest {

ProbeCounts countsOf(const std::optional<std::string>& probeText) {
    ProbeCounts counts;
    if (!probeText)
        return counts;
    // With exceptions off, malformed text yields a discarded value instead of throwing, and that
    // value fails the object test below.
    auto parsed = nlohmann::json::parse(*probeText, nullptr, false);
    if (!parsed.is_object())
        return counts;
    auto take = [&parsed](const char* key, long long& into) {
        auto member = parsed.find(key);
        // A count sent as 3.5 or "3" is ignored and stays 0.
        if (member != parsed.end() && member->is_number_integer())
            into = member->get<long long>();
    };
    take("body", counts.body);
    take("kids", counts.kids);
    return counts;
}

Verdict judge(ProbeFindings findings) {
    const auto& counts = findings.counts;
    // One element or one character of text is enough. A body holding only an empty element still
    // counts as populated.
    const bool populated = counts.kids >= 1 || counts.body >= 1;
    Verdict verdict;
    auto& lines = verdict.lines;
    if (findings.dataDriven) {
        lines.push_back(findings.hasFn ? passLine("  __setQuorlaData defined: yes ✓")
                                       : failLine("  __setQuorlaData defined: NO — data-driven "
                                                  "widget won't receive its data ✗"));
        if (findings.threw)
            lines.push_back(failLine("  __setQuorlaData threw: " + *findings.threw + " ✗"));
    } else {
        lines.push_back(
            findings.hasFn
                ? passLine("  __setQuorlaData: defined ✓")
                : infoLine("  __setQuorlaData: not defined (ok — self-contained widget)"));
    }
    lines.push_back(populated ? passLine("  DOM populated: yes ✓ (" + std::to_string(counts.kids) +
                                         " elements, " + std::to_string(counts.body) + " chars)")
                              : failLine("  DOM populated: NO — renders blank ✗"));
    auto& errors = findings.jsErrors;
    lines.push_back(errors.empty()
                        ? passLine("  JS errors: none ✓")
                        : failLine("  JS errors: " + std::to_string(errors.size()) + " ✗"));
    const bool clean = errors.empty() && findings.missingFiles.empty();
    for (const auto& entry : errors)
        lines.push_back(failLine("    - " + entry));
    // The files of the widget folder that the page asked for in vain count
    // against it; other failed requests are only named.
    for (auto& line : findings.missingFiles)
        lines.push_back(failLine(std::move(line)));
    for (auto& line : findings.failedRequests)
        lines.push_back(warningLine(std::move(line)));
    // Failed requests outside the folder never affect this. A self-contained page with 12
    // characters of text, no errors and no missing files passes.
    verdict.renderOK = findings.dataDriven ? findings.hasFn && populated && !findings.threw && clean
                                           : populated && clean;
    return verdict;
}

} // namespace QuorlaTest
