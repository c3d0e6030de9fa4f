// The checker's value rules for a decoded manifest: widget type,
// interaction mode and click regions, and the report lines they give.
#pragma once

#include "Manifest.h"

#include <optional>
#include <string>
#include <vector>

namespace QuorlaTest {

struct ManifestVerdict {
    // The message of the first rule broken, e.g.
    // "manifest: type must be \"web\" or \"terminal\", got \"Web\" ✗";
    // absent when every rule holds.
    std::optional<std::string> failure;
    // When every rule holds: the report lines, in order ("hotspots: OK ✓ ..."
    // for interaction "hotspots", then "manifest: OK ✓ ...").
    std::vector<std::string> lines;
};

// Runs the type, interaction and click-region checks in that order and
// stops at the first failure.
ManifestVerdict checkManifest(const Manifest& manifest);

// Whether `text` is usable as an openURL target: a non-empty RFC 3986 URI
// reference once characters a URI cannot hold (spaces, non-ASCII, a "%"
// that starts no escape) are percent-encoded. Any scheme, and relative
// references, pass.
bool isUsableURL(const std::string& text);

// A frame dimension as the report shows it: the whole pixels the page is
// rendered at for a positive value (a fraction rounds up, as the render
// does), a value of 0 or less truncated toward zero, or "?" when it has no
// whole-number form in the signed 64-bit range.
std::string frameSideText(double value);

} // namespace QuorlaTest
