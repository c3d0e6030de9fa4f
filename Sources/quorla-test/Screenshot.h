// Turning the web view's snapshot into a PNG file.
#pragma once

#include <cairo.h>

#include <string>

namespace QuorlaTest {

// The snapshot drawn on a canvas of exactly `width` x `height` pixels,
// encoded as PNG; empty when drawing or encoding fails.
std::string encodePNG(cairo_surface_t* snapshot, int width, int height);

// Writes `bytes` to `path` through a side file in the same folder, so that
// a failed write leaves any earlier file untouched. Returns the reason of a
// failure, or "" on success.
std::string writeFileAtomically(const std::string& path, const std::string& bytes);

} // namespace QuorlaTest
