// The staging copy: a private copy of a widget folder in the temporary
// directory, without its run-time files, with the manifest rewritten into the
// form in which a shared widget travels; and the advert read from it.
#pragma once

#include "WidgetPackage.h"

#include <filesystem>
#include <string>

namespace QuorlaWidgetPackage {

// Copies `source`, without hidden and excluded top-level entries, to
// stagingRoot / id and rewrites the copy's widget.json: frame {x 40, y 400,
// width, height}, no "screen", "onQuorla" true, keys sorted. Returns the
// staging folder. The caller owns (and removes) `stagingRoot`.
std::filesystem::path makeStagingCopy(const std::filesystem::path& source, const std::string& id,
                                      const std::filesystem::path& stagingRoot);

// The advert of a manifest: the id given, the trimmed title (else the id),
// and the type. Throws PackageError::invalidManifest.
Advert readAdvert(const std::filesystem::path& manifest, const std::string& id);

} // namespace QuorlaWidgetPackage
