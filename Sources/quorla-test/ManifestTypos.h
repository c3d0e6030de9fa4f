// Warnings about widget.json members that the manifest format does not
// know: a misspelt optional member ("interation") is ignored like any
// other unknown one, so the widget silently loses what it meant to say.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace QuorlaTest {

// The known top-level member closest to `name`, when one is close enough
// to be a misspelling of it (case, a transposition, a letter or two
// missing, extra or wrong); absent otherwise.
std::optional<std::string> nearestMemberName(std::string_view name);

// One warning line per top-level member of the manifest text `bytes` that
// the format does not define, in the order they stand, e.g.
// "warning: widget.json has an unknown member \"interation\" — did you mean
// \"interaction\"?". Empty when there is none or the text is no JSON object.
std::vector<std::string> unknownMemberWarnings(std::string_view bytes);

} // namespace QuorlaTest
