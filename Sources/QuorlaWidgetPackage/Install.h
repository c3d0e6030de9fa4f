// Moving an unpacked widget folder into its final place without ever
// replacing what another process created meanwhile, and without a moment in
// which a reader sees a half-copied widget under its final name.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace QuorlaWidgetPackage {

struct Installation {
    std::string id; // the name the widget got
    // With --replace: why the old widget could not be removed, and where
    // what is left of it lies. The new widget is installed all the same.
    std::optional<std::string> oldWidgetLeft;
};

// Moves `folder` to into / id. When that name is taken: with
// `replaceExisting`, swaps the new folder in for what is there and removes
// the old one; without, takes the next free name id-2, id-3, ... (also when
// another process takes a name between the test and the move). The folder
// is staged in `into` under a hidden name and held open meanwhile; when
// that name no longer leads to it (somebody who may write `into` renamed
// it or put something else there), nothing is installed and
// filesystem_error names the staged folder.
Installation installFolder(const std::filesystem::path& folder, const std::filesystem::path& into,
                           const std::string& id, bool replaceExisting);

} // namespace QuorlaWidgetPackage
