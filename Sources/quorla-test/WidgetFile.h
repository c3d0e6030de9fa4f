// Reading a file of the widget folder that comes from the widget's author
// (widget.json, data.json): only a regular file inside the folder, bounded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace QuorlaTest {

struct WidgetFileRead {
    std::optional<std::string> bytes; // absent when the file cannot be used
    bool missing = false;             // nothing there, or no access to it
    std::string problem;              // why it cannot be used, for the report
};

// The bytes of `name` in `widgetDir`. Symbolic links are followed only
// while they stay inside the folder (the page's own containment rule); the
// file they end at must be a regular file (never a FIFO or a device, which
// could hang or flood the checker) of at most `limit` bytes.
WidgetFileRead readWidgetFile(const std::filesystem::path& widgetDir, const std::string& name,
                              std::uint64_t limit);

// "64 MiB", "1 MiB", "512 bytes": a limit as the report names it.
std::string sizeText(std::uint64_t bytes);

} // namespace QuorlaTest
