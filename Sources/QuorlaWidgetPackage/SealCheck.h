// What a seal may put in a share file: only what every recipient's unseal
// takes, so that no share file is one its recipient must refuse.
#pragma once

#include <filesystem>

namespace QuorlaWidgetPackage {

// Before anything is copied: throws PackageError::archiveFailed when the
// widget's widget.json is a symbolic link leading outside the widget (its
// target's contents would travel in the share file).
void checkManifestLink(const std::filesystem::path& widget);

// On the staging copy of `widget`, before it is archived: throws
// PackageError::archiveFailed, naming the entry in `widget`, for a
// symbolic link that the unseal would refuse (absolute, or leading outside
// the widget), and when the widget holds more data or entries than an
// unseal takes.
void checkStagedWidget(const std::filesystem::path& widget, const std::filesystem::path& staged);

} // namespace QuorlaWidgetPackage
