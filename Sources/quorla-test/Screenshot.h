// Turning the web view's snapshot into a PNG file.
#pragma once

#include <cairo.h>

#include <string>

namespace QuorlaTest {

// The snapshot drawn on a canvas of exactly `width` x `height` pixels,
// encoded as PNG; empty when drawing or encoding fails.
std::string encodePNG(cairo_surface_t* snapshot, int width, int height);

} // namespace QuorlaTest
