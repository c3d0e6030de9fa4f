/*
 * Reads widget.json or data.json only when its fully resolved location is a regular file strictly
 * inside the widget folder and within the size limit. readWidgetFile returns either the bytes or a
 * reason for the report. sizeText names the limit in that reason.
 */
#include "WidgetFile.h"
#include "WidgetScheme.h"

#include "Errors.h"
#include "ReadFile.h"

namespace fs = std::filesystem;

namespace QuorlaTest {

std::string sizeText(std::uint64_t bytes) {
    // 64 << 20 gives "64 MiB", and 1572864 gives "1572864 bytes" because it is not a whole number
    // of MiB. 0 gives "0 bytes".
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

WidgetFileRead readWidgetFile(const fs::path& widgetDir, const std::string& name,
                              std::uint64_t limit) {
    WidgetFileRead read;
    std::error_code ec;
    const fs::path root = fs::canonical(widgetDir, ec);
    const fs::path target = ec ? fs::path() : fs::canonical(root / name, ec);
    // canonical fails on a name that does not exist, so a missing file or folder is reported as
    // missing.
    if (ec) {
        read.missing = true;
        read.problem = ec.message();
        return read;
    }
    // Links that lead out of the folder, and names that resolve to the folder itself, are refused
    // without being marked missing.
    if (!WidgetScheme::isInside(root, target) || target == root) {
        read.problem = "leads outside the widget folder";
        return read;
    }
    try {
        // The name the links led to is opened without following another.
        read.bytes = QuorlaSystem::readFile(target, {.limit = limit, .followFinalLink = false});
    } catch (const fs::filesystem_error& error) {
        if (error.code() == QuorlaSystem::Cause::notRegularFile)
            read.problem = "not a regular file";
        else if (error.code() == QuorlaSystem::Cause::tooLarge)
            read.problem = "larger than " + sizeText(limit);
        else {
            read.missing = true;
            read.problem = error.code().message();
        }
    }
    return read;
}

} // namespace QuorlaTest
