// The rules that turn what the probe found in a page into the render lines
// of the report and the render's verdict: plain code, apart from the engine.
#pragma once

#include "ReportLine.h"

#include <optional>
#include <string>
#include <vector>

namespace QuorlaTest {

// What the probe measured: characters of body text and element children of
// the body; 0 for whatever could not be read.
struct ProbeCounts {
    long long body = 0;
    long long kids = 0;
};

// The counts from the probe's JSON text; zeros when it is absent or not the
// expected object.
ProbeCounts countsOf(const std::optional<std::string>& probeText);

struct ProbeFindings {
    bool dataDriven = false;          // the widget has a data command
    bool hasFn = false;               // the page defines __setQuorlaData
    std::optional<std::string> threw; // what the data call threw, as the engine says it
    ProbeCounts counts;
    std::vector<std::string> jsErrors;       // as the page sent them, long ones cut
    std::vector<std::string> missingFiles;   // report lines; they fail the render
    std::vector<std::string> failedRequests; // report lines; only shown
};

struct Verdict {
    std::vector<ReportLine> lines;
    bool renderOK = false;
};

// The render lines and verdict. Takes the findings over rather than copying
// them: a flooding page may have sent many errors.
Verdict judge(ProbeFindings findings);

} // namespace QuorlaTest
